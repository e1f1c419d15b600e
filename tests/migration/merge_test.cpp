/*
 * Checks how merge_missions puts gathered source missions into a target world record: which UIDs
 * they take, which references and coordinates are rewritten, which target missions are dropped and
 * when the call refuses. One helper turns pairs of UID and JSON text into a gathering, another
 * reads the resulting UIDs back. Each case parses its record anew, because the merge edits it in
 * place and a reused one would carry over the last result.
 */
#include "migration/merge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

using test_support::error_of;

constexpr std::int64_t int64_max = INT64_MAX;

// The key is given apart from the text, so a mission's own "uid" has to repeat it.
MissionGathering gathering_of(const std::vector<std::pair<std::int64_t, const char*>>& missions) {
    MissionGathering g;
    for (const auto& [uid, text] : missions) g.missions.emplace(uid, parse_json(text));
    return g;
}

// Keeps the stored order, so the tests check sorting too. Each mission must have an integer "uid",
// since the result is dereferenced directly.
std::vector<std::int64_t> active_uids(const Json& master) {
    std::vector<std::int64_t> uids;
    for (const Json& m : list(master, "active_missions")) uids.push_back(*get_integer(member(m, "uid")));
    return uids;
}

TEST(MergeMissions, RenumbersAfterEveryTargetUidAndRewritesReferences) {
    Json master = parse_json(R"({"next_mission_id":5,"active_missions":[
        {"uid":7,"type_id":"MISSION_B"},{"uid":1,"type_id":"MISSION_A"},{"uid":2,"type_id":"MISSION_C"}],
        "other":true})");
    // The offset passed below is (120, -72) squares, or (5, -3) tiles of 24, so target [10,20,0]
    // becomes [15,17,0]. The npc_id of -1, the target at 1000000000 and the string player_id must
    // come through as they are.
    MissionGathering g = gathering_of({
        {3, R"({"type_id":"MISSION_X","uid":3,"player_id":100,"npc_id":-1,"target":[10,20,0],"extra":"kept"})"},
        {10, R"({"uid":10,"type_id":"MISSION_Y","target_npc_id":55,"target":[1000000000,0,0],"player_id":"x"})"},
    });
    IdAllocator ids;
    ids.character_ids = {{100, 900}, {55, 901}};
    Json player = parse_json(R"({"id":900})");

    MissionUidMap map = merge_missions(g, master, ids, player, Point3{120, -72, 0});

    // The highest target UID, 7, beats the counter of 5, so numbering starts at 8 and follows
    // ascending source UIDs.
    EXPECT_EQ(map, (MissionUidMap{{3, 8}, {10, 9}}));
    EXPECT_EQ(active_uids(master), (std::vector<std::int64_t>{1, 2, 7, 8, 9}));
    EXPECT_EQ(member(master, "next_mission_id"), Json(10));
    // Existing members keep their place among the master's members.
    std::vector<std::string> keys;
    for (const auto& kv : master.get_object()) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"next_mission_id", "active_missions", "other"}));
    const JsonArray& active = list(master, "active_missions");
    EXPECT_EQ(to_compact(active[3]),
              R"({"type_id":"MISSION_X","uid":8,"player_id":900,"npc_id":-1,"target":[15,17,0],"extra":"kept"})");
    EXPECT_EQ(to_compact(active[4]),
              R"({"uid":9,"type_id":"MISSION_Y","target_npc_id":901,"target":[1000000000,0,0],"player_id":"x"})");
}

TEST(MergeMissions, FirstNewUid) {
    struct Case {
        const char* master;
        std::int64_t first;
    };
    // The first new UID is the largest of 1, the stored counter and the highest mission UID plus
    // one; a counter of 3.5 is ignored. The last row leaves room for exactly one mission, after
    // which the counter stands at the int64 limit.
    const Case cases[] = {
        {R"({"next_mission_id":20,"active_missions":[{"uid":7}]})", 20},
        {R"({"next_mission_id":0})", 1},
        {R"({"next_mission_id":-5})", 1},
        {R"({"next_mission_id":3.5})", 1},
        {R"({})", 1},
        {R"({"next_mission_id":2,"active_missions":[{"uid":7}]})", 8},
        // A removed mission's UID still counts.
        {R"({"active_missions":[{"uid":4,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE","player_id":1}]})", 5},
        {R"({"next_mission_id":9223372036854775806})", int64_max - 1},
    };
    Json player = parse_json(R"({"id":1})");
    for (const auto& c : cases) {
        // With no mission moving, the counter is written as the first new UID.
        Json master = parse_json(c.master);
        merge_missions(MissionGathering{}, master, IdAllocator{}, player, Point3{});
        EXPECT_EQ(member(master, "next_mission_id"), Json(c.first)) << c.master;
        // With one mission moving, it takes that UID.
        master = parse_json(c.master);
        MissionUidMap map = merge_missions(gathering_of({{3, R"({"uid":3})"}}), master, IdAllocator{}, player,
                                           Point3{});
        EXPECT_EQ(map.at(3), c.first) << c.master;
        EXPECT_EQ(member(master, "next_mission_id"), Json(c.first + 1)) << c.master;
    }
}

TEST(MergeMissions, RefusalsLeaveTheMasterUnchanged) {
    struct Case {
        const char* master;
        const char* mission;
        const char* message;
    };
    // The first row overflows even with no mission moving, since one past the highest UID has no
    // int64 value. In the second, the mission could take the last UID, but the counter after it
    // could not be stored.
    const Case cases[] = {
        {R"({"active_missions":[{"uid":9223372036854775807}]})", nullptr, "任务 UID 溢出"},
        {R"({"next_mission_id":9223372036854775807})", R"({"uid":3})", "任务 UID 溢出"},
        {R"({"active_missions":{}})", nullptr, "世界任务表格式错误"},
        {R"({})", R"({"uid":3,"target_npc_id":12})", "任务 UID=3 的 target_npc_id=12 未迁移"},
        {R"({})", R"({"uid":3,"player_id":4})", "任务 UID=3 的 player_id=4 未迁移"},
        {R"({})", R"({"uid":3,"target":null})", "unsupported coordinate encoding"},
        {R"({})", R"({"uid":3,"target":[1,2]})", "expected 3D coordinate"},
    };
    for (const auto& c : cases) {
        Json master = parse_json(c.master);
        // Taken before the call, so that a refusal halfway through the edits would show.
        const Json before = master;
        MissionGathering g;
        if (c.mission) g.missions.emplace(3, parse_json(c.mission));
        EXPECT_EQ(error_of([&] { merge_missions(g, master, IdAllocator{}, Json(), Point3{}); }), c.message)
            << c.master;
        EXPECT_EQ(master, before) << c.master;
    }
}

TEST(MergeMissions, DropsOnlyTheTargetCharactersOwnLeadershipChanges) {
    const char* master_text = R"({"active_missions":[
        {"uid":1,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE","player_id":7},
        {"uid":2,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE","player_id":8},
        {"uid":3,"type_id":"MISSION_OTHER","player_id":7},
        {"uid":4,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE","player_id":7.0},
        {"uid":5,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE"}]})";
    struct Case {
        const char* player;
        std::vector<std::int64_t> kept;
    };
    // Ids match by number kind as well as value: 7 drops UID 1 but not UID 4 with its 7.0, and 7.0
    // does the reverse.
    const Case cases[] = {
        {R"({"id":7})", {2, 3, 4, 5}},
        {R"({"id":7.0})", {1, 2, 3, 5}},
        // No "id" and no player at all: the mission without "player_id" matches.
        {R"({"name":"x"})", {1, 2, 3, 4}},
        {"null", {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        Json master = parse_json(master_text);
        merge_missions(MissionGathering{}, master, IdAllocator{}, parse_json(c.player), Point3{});
        EXPECT_EQ(active_uids(master), c.kept) << c.player;
        // Still 6 in the last two rows, which drop UID 5, because the highest UID is taken with
        // the dropped missions included.
        EXPECT_EQ(member(master, "next_mission_id"), Json(6)) << c.player;
    }
}

}  // namespace
}  // namespace corvane
