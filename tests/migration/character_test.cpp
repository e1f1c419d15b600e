#include "migration/character.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/error.h"
#include "support/fixture_worlds.h"

namespace corvane {
namespace {

using test_support::error_of;

using test_support::FixtureSaveFolder;

Json j(const char* text) { return parse_json(text); }

TEST(ScrubCharacter, ResetsPlaceBoundStateAndKeepsTheRest) {
    Json npc = j(R"({"in_vehicle": true, "shadow_npc": 5, "name": "A", "last_target": 1, "omt_path": [[1,2,0]]})");
    scrub_character(npc);
    // Removing "last_target" moves "omt_path" into its place; removing
    // "shadow_npc" then moves "omt_path" into that one.
    EXPECT_EQ(to_compact(npc), R"({"in_vehicle":false,"omt_path":[],"name":"A","backlog":[],"haul_list":[],)"
                               R"("points_of_interest":[],"stashed_outbounds_backlog":{"type":"ACT_NULL"},)"
                               R"("controlling_vehicle":false,"hauling":false,"grab_point":[0,0,0],)"
                               R"("grab_type":"OBJECT_NONE"})");

    for (const char* bad : {"[]", "null", "3"}) {
        Json v = j(bad);
        EXPECT_EQ(error_of([&] { scrub_character(v); }), "character object") << bad;
    }
}

TEST(NpcIds, MovingNpcsThenStaleIdsInAscendingOrder) {
    MissionGathering g;
    g.npcs[9] = j(R"({"id": 9})");
    g.npcs[2] = j(R"({"id": 2})");
    g.stale_npc_ids = {40, 5};
    IdAllocator a = build_id_allocator(j(R"({"next_npc_id": 100})"), 3, 7);
    MigrationReport report;
    assign_npc_ids(g, a, report);
    EXPECT_EQ(a.character_ids, (IdMap{{3, 7}, {2, 100}, {9, 101}, {5, 102}, {40, 103}}));
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0],
              "2 个历史任务 NPC 已不在来源世界中；保留其失效关联并分配独立 ID，避免误指向新世界 NPC。");

    MissionGathering no_stale;
    no_stale.npcs[1] = j(R"({"id": 1.0})");
    MigrationReport quiet;
    EXPECT_EQ(error_of([&] { assign_npc_ids(no_stale, a, quiet); }), "missing numeric field id");
    EXPECT_TRUE(quiet.warnings.empty());
}

TEST(NpcIds, AMovingNpcWithTheSourcePlayersIdIsRefused) {
    MissionGathering g;
    g.npcs[2] = j(R"({"id": 2})");
    g.npcs[3] = j(R"({"id": 3})");
    IdAllocator a = build_id_allocator(j(R"({"next_npc_id": 100})"), 3, 7);
    MigrationReport report;
    EXPECT_EQ(error_of([&] { assign_npc_ids(g, a, report); }), "来源 NPC ID=3 与来源角色 ID 重复，无法分配新编号");
}

TEST(NpcIds, PreparedNpcsAreScrubbedRenumberedAndShifted) {
    MissionGathering g;
    g.npcs[4] = j(R"({"id": 4, "location": [10, 10, 0], "in_vehicle": true})");
    IdAllocator a = build_id_allocator(j(R"({"next_npc_id": 20})"), 3, 7);
    MigrationReport report;
    assign_npc_ids(g, a, report);
    prepare_moving_npcs(g, a, {48, -24, 0});
    EXPECT_EQ(member(g.npcs[4], "id"), Json(20));
    EXPECT_EQ(member(g.npcs[4], "location"), j("[58, -14, 0]"));
    EXPECT_EQ(member(g.npcs[4], "in_vehicle"), Json(false));

    MissionGathering bad;
    bad.npcs[1] = j("[1]");
    EXPECT_EQ(error_of([&] { prepare_moving_npcs(bad, a, {}); }), "character object");
}

// A placement with the source area around tile (10, 20) and the overmap-tile
// offset (5, -3).
struct Placement {
    Area source;
    Area destination;
    MigrationOffsets offsets = compute_offsets({240, 480, 0}, {360, 408, 0});
    Placement() {
        add_area_block(source, 10, 20);
        add_area_block(destination, 15, 17);
    }
    CharacterPlacement view() const { return {source, destination, offsets}; }
};

struct PlayerCase {
    const char* name;
    const char* player;
    bool strip;
    const char* expected;  // members of the new player checked, as an object
};

TEST(TransferPlayer, StripFollowersAndCamps) {
    // 1 names a mission; the backpack holds one that does.
    const char* items = R"("inv": [{"typeid": "rock"}, {"typeid": "note", "mission_id": 1},
        {"typeid": "pack", "contents": [{"typeid": "rock"}, {"typeid": "map", "mission_id": 1}]}])";
    const PlayerCase cases[] = {
        {"strip keeps mission items and their containers",
         R"({"id": 3, "location": [240, 480, 0], %ITEMS%, "weapon": {"typeid": "knife"}})", true,
         R"({"inv": [{"typeid": "note", "mission_id": 1},
             {"typeid": "pack", "contents": [{"typeid": "rock"}, {"typeid": "map", "mission_id": 1}]}],
             "worn": [], "weapon": null})"},
        {"strip keeps a mission weapon and gives a missing inv",
         R"({"id": 3, "location": [240, 480, 0], "weapon": {"typeid": "gun", "mission_id": 1}})", true,
         R"({"inv": [], "weapon": {"typeid": "gun", "mission_id": 1}})"},
        {"worn object keeps only its worn list",
         R"({"id": 3, "location": [240, 480, 0], "worn": {"worn": [{"typeid": "hat"}, {"typeid": "badge",
             "mission_id": 1}], "other": 1}})", true,
         R"({"worn": {"worn": [{"typeid": "badge", "mission_id": 1}]}})"},
        {"no strip leaves equipment alone",
         R"({"id": 3, "location": [240, 480, 0], %ITEMS%, "weapon": {"typeid": "knife"}})", false,
         R"({"weapon": {"typeid": "knife"}, "inv": [{"typeid": "rock"}, {"typeid": "note", "mission_id": 1},
             {"typeid": "pack", "contents": [{"typeid": "rock"}, {"typeid": "map", "mission_id": 1}]}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.player;
        if (auto at = text.find("%ITEMS%"); at != std::string::npos) text.replace(at, 7, items);
        Json source_save = JsonObject{{"player", parse_json(text)}};
        Json target_save = j(R"({"player": {"id": 7}})");
        Placement p;
        IdAllocator a = build_id_allocator(j("{}"), 3, 7);
        a.mission_uids = {{1, 1}};
        transfer_player(source_save, target_save, p.view(), {.strip = c.strip}, a);
        const Json& player = member(target_save, "player");
        EXPECT_EQ(member(player, "id"), Json(7));
        EXPECT_EQ(member(player, "location"), j("[360, 408, 0]"));
        EXPECT_EQ(member(player, "in_vehicle"), Json(false));
        const Json expected = parse_json(c.expected);
        for (const auto& [key, value] : expected.as_object()) {
            if (value.is_null()) {
                EXPECT_EQ(player.as_object().if_contains(key), nullptr) << key;
            } else {
                EXPECT_EQ(member(player, key), value) << key;
            }
        }
    }
}

TEST(TransferPlayer, FollowersAndCampsFollowThePlayer) {
    Json source_save = j(R"({"player": {"id": 3, "location": [240, 480, 0], "followers": [4, "x", 99],
        "camps": [{"name": "in", "pos": [10, 20, 0]}, {"name": "out", "pos": [40, 20, 0]},
                  {"name": "odd", "pos": "here"}]}})");
    Json target_save = j(R"({"player": {"id": 7, "camps": [{"name": "mine", "pos": [15, 17, 0]},
        {"name": "far", "pos": [90, 90, 0]}, {"name": "blurred", "pos": null}]}})");
    Placement p;
    IdAllocator a = build_id_allocator(j(R"({"next_npc_id": 17})"), 3, 7);
    map_character_id(a, 4);
    transfer_player(source_save, target_save, p.view(), {}, a);
    const Json& player = member(target_save, "player");
    EXPECT_EQ(member(player, "followers"), j("[17]"));
    EXPECT_EQ(member(player, "camps"), j(R"([{"name": "far", "pos": [90, 90, 0]}, {"name": "blurred", "pos": null},
        {"name": "in", "pos": [15, 17, 0]}])"));

    Json no_player = j("{}");
    EXPECT_EQ(error_of([&] { transfer_player(no_player, target_save, p.view(), {}, a); }), "character object");
}

TEST(SaveMembers, TimeTrackersAndPosition) {
    struct Case {
        const char* source;
        std::int64_t dx;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"om_x": 0, "levx": 359, "om_y": 2, "levy": 5, "levz": 1})", 1,
         R"({"om_x": 1, "om_y": 2, "levx": 1, "levy": 5, "levz": 1})"},
        {R"({"om_x": 0, "levx": 0, "om_y": 0, "levy": 0})", -1,
         R"({"om_x": -1, "om_y": 0, "levx": 358, "levy": 0, "levz": null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Json target = j(R"({"turn": 1})");
        MigrationOffsets offsets = compute_offsets({0, 0, 0}, {24 * c.dx, 0, 0});
        transfer_save_members(parse_json(c.source), target, offsets);
        Json expected = j(R"({"turn": 1})");
        const Json members = parse_json(c.expected);
        for (const auto& [k, v] : members.as_object()) expected.as_object()[k] = v;
        EXPECT_EQ(to_compact(target), to_compact(expected));
    }

    Json target = j(R"({"turn": 1, "game_start": 2, "kill_tracker": {"a": 1}})");
    transfer_save_members(j(R"({"om_x": 0, "levx": 0, "om_y": 0, "levy": 0, "turn": null,
        "calendar_start": 9, "kill_tracker": {"b": 2}, "stats_tracker": []})"),
                          target, {});
    EXPECT_EQ(member(target, "turn"), Json(1));
    EXPECT_EQ(member(target, "game_start"), Json(2));
    EXPECT_EQ(member(target, "calendar_start"), Json(9));
    EXPECT_EQ(member(target, "kill_tracker"), j(R"({"b": 2})"));
    EXPECT_EQ(member(target, "stats_tracker"), j("[]"));

    // A position beyond the 64-bit range is refused rather than wrapped.
    Json t = j("{}");
    EXPECT_EQ(error_of([&] {
                  transfer_save_members(j(R"({"om_x": 9223372036854775807, "levx": 0, "om_y": 0, "levy": 0})"), t, {});
              }),
              "coordinate out of range");

    for (const char* key : {"om_x", "levx", "om_y", "levy"}) {
        Json source = j(R"({"om_x": 0, "levx": 0, "om_y": 0, "levy": 0})");
        source.as_object()[key] = 1.0;
        Json t = j("{}");
        EXPECT_EQ(error_of([&] { transfer_save_members(source, t, {}); }),
                  std::string("missing numeric field ") + key);
    }
}

TEST(ActiveMonsters, MoveWithTheSwitchAndStayWithout) {
    const Json source = j(R"({"active_monsters": [{"typeid": "dog", "uid": 5, "location": [240, 480, 0]},
        {"typeid": "far", "uid": 6, "location": [2400, 480, 0]}, {"typeid": "lost", "location": null}]})");
    const char* target_text = R"({"active_monsters": [{"typeid": "cat", "location": [360, 408, 0]},
        {"typeid": "owl", "location": [0, 0, 0]}, {"typeid": "ghost"}]})";
    Placement p;

    Json on = parse_json(target_text);
    IdAllocator a = build_id_allocator(j(R"({"next_monster_uid": 70})"), 3, 7);
    MigrationReport report;
    transfer_active_monsters(source, on, p.view(), {.monsters = true}, a, report);
    EXPECT_EQ(member(on, "active_monsters"), j(R"([{"typeid": "owl", "location": [0, 0, 0]}, {"typeid": "ghost"},
        {"typeid": "dog", "uid": 70, "location": [360, 408, 0]}])"));
    EXPECT_EQ(report.monsters, 1u);

    Json off = parse_json(target_text);
    MigrationReport none;
    transfer_active_monsters(source, off, p.view(), {}, a, none);
    EXPECT_EQ(off, parse_json(target_text));
    EXPECT_EQ(none.monsters, 0u);

    for (const char* bare_text : {R"({"active_monsters": 4})", "{}"}) {
        Json bare = j(bare_text);
        transfer_active_monsters(source, bare, p.view(), {}, a, none);
        EXPECT_EQ(bare, j(R"({"active_monsters": []})")) << bare_text;
    }
}

TEST(Factions, ObjectsByKeyArraysById) {
    struct Case {
        const char* source;
        const char* target;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"a": 1})", R"({"a": 2, "b": 3})", R"({"a": 2, "b": 3})"},
        {R"({"c": 4})", R"({"a": 2})", R"({"a": 2, "c": 4})"},
        {R"([{"id": "x"}, {"id": "y"}])", R"([{"id": "x"}])", R"([{"id": "x"}, {"id": "y"}])"},
        {R"([{"id": "x"}, {"id": "x", "n": 2}, {"n": 1}, {"n": 2}])", "[]", R"([{"id": "x"}, {"n": 1}])"},
        {R"({"a": 1})", "[]", "[]"},
        {"null", R"({"a": 1})", R"({"a": 1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Json master = JsonObject{{"factions", parse_json(c.target)}};
        merge_factions(parse_json(c.source), master);
        EXPECT_EQ(member(master, "factions"), parse_json(c.expected));
    }
    Json master = j(R"({"next_npc_id": 1})");
    merge_factions(j(R"({"a": 1})"), master);
    EXPECT_EQ(master, j(R"({"next_npc_id": 1, "factions": null})"));
}

TEST(TargetMaster, CountersAndFactionsWritten) {
    FixtureSaveFolder saves;
    saves.source.master().as_object()["factions"] = j(R"([{"id": "your_followers"}, {"id": "old_guard"}])");
    saves.write();
    WorldStorage source = saves.open_source();
    WorldStorage target = saves.open_target();
    Json master = saves.target.master();
    IdAllocator a = build_id_allocator(master, 3, 7);
    a.next_item_uid = 900;
    update_target_master(source, target, master, a);
    const Json written = read_world_json(target, "master.gsav");
    EXPECT_EQ(written, master);
    EXPECT_EQ(member(written, "next_npc_id"), Json(8));
    EXPECT_EQ(member(written, "next_item_uid"), Json(900));
    EXPECT_EQ(member(written, "factions"),
              j(R"([{"id": "your_followers", "name": "Your Followers"}, {"id": "old_guard"}])"));

    Json odd = j("[1]");
    EXPECT_EQ(error_of([&] { update_target_master(source, target, odd, a); }),
              "target world file master.gsav is not a JSON object");
}

TEST(SaveStem, FromTheLastDot) {
    EXPECT_EQ(save_stem("alice.sav"), "alice");
    EXPECT_EQ(save_stem("a.b.sav"), "a.b");
    EXPECT_EQ(save_stem(".sav"), ".sav");
    EXPECT_EQ(save_stem("plain"), "plain");
    EXPECT_EQ(save_stem("dir/x.sav"), "x");
    EXPECT_EQ(save_stem(std::string("\xff.sav")), "\xef\xbf\xbd");
    EXPECT_EQ(error_of([] { save_stem(""); }), "save name");
    EXPECT_EQ(error_of([] { save_stem("a/.."); }), "save name");
}

// Side files and the mod platform file of "alice.sav" moving onto "bob.sav".
struct SideFiles {
    FixtureSaveFolder saves;
    WorldStorage source;
    WorldStorage target;

    std::string run() {
        saves.write();
        source = saves.open_source();
        target = saves.open_target();
        return error_of([&] { transfer_side_files(source, target, "alice.sav", "bob.sav"); });
    }
};

TEST(SideFiles, CopiedByteForByteWhereTheSourceHasThem) {
    SideFiles f;
    f.saves.source.raw_files["alice.apu.json"] = "\xef\xbb\xbf{ \"apu\": 1 }";
    f.saves.source.raw_files["alice.pt"] = std::string("\0\1binary", 8);
    f.saves.target.raw_files["bob.apu.json"] = "old";
    f.saves.target.raw_files["bob.safemode.json"] = "keep";
    ASSERT_EQ(f.run(), "");
    EXPECT_EQ(read_world_file(f.target, "bob.apu.json"), "\xef\xbb\xbf{ \"apu\": 1 }");
    EXPECT_EQ(read_world_file(f.target, "bob.pt"), std::string("\0\1binary", 8));
    EXPECT_EQ(read_world_file(f.target, "bob.safemode.json"), "keep");
    EXPECT_FALSE(world_file_exists(f.target, "bob.auto_notes.json"));
    EXPECT_FALSE(world_file_exists(f.target, "bob.lua_platform.json"));
    EXPECT_TRUE(f.target.overlay().contains("bob.apu.json"));
    EXPECT_FALSE(f.target.overlay().contains("bob.safemode.json"));
}

TEST(SideFiles, ModPlatformFile) {
    struct Case {
        const char* name;
        const char* source;  // nullptr: no file
        const char* target;  // nullptr: no file
        const char* expected;  // written target document, or the error
    };
    const Case cases[] = {
        {"world record dropped", R"({"mods": {"m": {"tasks": []}, "base_velmora": {"w": 1}, "n": {}}, "v": 2})",
         nullptr, R"({"mods":{"m":{"tasks":[]},"n":{}},"v":2})"},
        {"target keeps its own world record", R"({"mods": {"base_velmora": {"w": 1}, "m": {"tasks": []}}})",
         R"({"mods": {"base_velmora": {"w": 9}, "t": {}}})", R"({"mods":{"m":{"tasks":[]},"base_velmora":{"w":9}}})"},
        {"per-character tasks refused", R"({"mods": {"a": {"tasks": "x"}, "m": {"tasks": [1]}}})", nullptr,
         "模组 m 有角色持久任务，无法安全转换其自定义引用"},
        {"world record with tasks refused too", R"({"mods": {"base_velmora": {"tasks": [{}]}}})", nullptr,
         "模组 base_velmora 有角色持久任务，无法安全转换其自定义引用"},
        {"document without mods gains null", R"({"v": 1})", nullptr, R"({"v":1,"mods":null})"},
        {"null mods take the target's record", R"({"mods": null})", R"({"mods": {"base_velmora": 5}})",
         R"({"mods":{"base_velmora":5}})"},
        {"null document", "null", nullptr, R"({"mods":null})"},
        {"array document refused", "[1]", nullptr, "source world file alice.lua_platform.json is not a JSON object"},
        {"array mods kept when nothing must be set", R"({"mods": [1]})", R"({"mods": {}})", R"({"mods":[1]})"},
        {"array mods refused when the target's record must go in", R"({"mods": [1]})",
         R"({"mods": {"base_velmora": 1}})", "member mods of source world file alice.lua_platform.json is not a JSON object"},
        {"no source file leaves the target's", nullptr, R"({"mods": {"x": 1}})", R"({"mods": {"x": 1}})"},
        {"unparsable source", "{", nullptr, "<parse error>"},
        {"unparsable target", R"({"mods": {}})", "{", "<parse error>"},
        {"target mods no object", R"({"mods": {"m": {}}})", R"({"mods": [{"base_velmora": 1}]})",
         R"({"mods":{"m":{}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SideFiles f;
        if (c.source) f.saves.source.raw_files["alice.lua_platform.json"] = c.source;
        if (c.target) f.saves.target.raw_files["bob.lua_platform.json"] = c.target;
        const std::string error = f.run();
        const std::string expected = c.expected;
        if (expected.front() == '{') {
            ASSERT_EQ(error, "");
            EXPECT_EQ(read_world_file(f.target, "bob.lua_platform.json"), expected);
        } else if (expected == "<parse error>") {
            EXPECT_NE(error, "");
            EXPECT_TRUE(f.target.overlay().empty());
        } else {
            EXPECT_EQ(error, expected);
            EXPECT_FALSE(f.target.overlay().contains("bob.lua_platform.json"));
        }
    }
}

TEST(SideFiles, SaveWithoutFileName) {
    SideFiles f;
    f.saves.write();
    f.source = f.saves.open_source();
    f.target = f.saves.open_target();
    EXPECT_EQ(error_of([&] { transfer_side_files(f.source, f.target, "alice.sav", ".."); }), "save name");
}

}  // namespace
}  // namespace corvane
