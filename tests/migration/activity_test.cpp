#include "migration/activity.h"

#include <gtest/gtest.h>

#include "support/system.h"

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/fixture_worlds.h"
#include "support/json.h"

namespace corvane {
namespace {

using test_support::FixtureWorld;
using test_support::TempDir;

using test_support::j;

using test_support::error_of;
using test_support::parse_error_of;

TEST(CheckCharacterActivity, ChecksTheShapeOfActivityMembers) {
    struct Case {
        const char* character;
        const char* expected;  // empty when the character passes
    };
    const std::vector<Case> cases = {
        {R"({"activity":{"type":"ACT_NULL"},"backlog":[]})", ""},
        {R"({})", ""},
        {R"({"stashed_outbounds_backlog":{"type":"x"},"omt_path":[],"haul_list":[],"points_of_interest":[]})", ""},
        {R"({"backlog":[{"type":"a"},{"type":"b","extra":1}]})", ""},
        {R"([])", "角色必须是对象"},
        {R"(null)", "角色必须是对象"},
        {R"({"activity":[]})", "activity 必须是包含 type 的活动对象，不能是数组"},
        {R"({"activity":null})", "activity 必须是包含 type 的活动对象，不能是数组"},
        {R"({"destination_activity":{"type":3}})", "destination_activity 必须是包含 type 的活动对象，不能是数组"},
        {R"({"stashed_outbounds_activity":{}})",
         "stashed_outbounds_activity 必须是包含 type 的活动对象，不能是数组"},
        {R"({"stashed_outbounds_backlog":"ACT_NULL"})",
         "stashed_outbounds_backlog 必须是包含 type 的活动对象，不能是数组"},
        {R"({"omt_path":{}})", "omt_path 必须是数组"},
        {R"({"backlog":{"type":"x"}})", "backlog 必须是数组"},
        {R"({"backlog":[{"type":"x"},{}]})", "backlog 元素必须是活动对象"},
        {R"({"backlog":[[]]})", "backlog 元素必须是活动对象"},
        {R"({"haul_list":5})", "haul_list 必须是数组"},
        {R"({"points_of_interest":null})", "points_of_interest 必须是数组"},
        // The members are checked in a fixed order.
        {R"({"points_of_interest":1,"omt_path":1,"activity":1})", "activity 必须是包含 type 的活动对象，不能是数组"},
        {R"({"haul_list":1,"backlog":[1],"omt_path":1})", "omt_path 必须是数组"},
        {R"({"haul_list":1,"backlog":[1]})", "backlog 元素必须是活动对象"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.character);
        EXPECT_EQ(error_of([&] { check_character_activity(j(c.character)); }), c.expected);
    }
}

void add_npc(FixtureWorld& w, Json npc) {
    w.overmap_of_tile(2, 2).as_object()["npcs"].as_array().push_back(std::move(npc));
}

TEST(CheckCharacterActivities, WalksEverySaveAndOvermapNpcOfTheWorld) {
    struct Case {
        const char* name;
        std::function<void(FixtureWorld&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"default world with an NPC", [](auto& w) { add_npc(w, test_support::make_npc(20, "guard", {50, 50, 0})); }, ""},
        {"save without player", [](auto& w) { remove_member(w.character(), "player"); },
         "alice.sav 玩家格式错误: 角色必须是对象"},
        {"player with a list activity", [](auto& w) { set_member(w.player(), "activity", JsonArray{}); },
         "alice.sav 玩家格式错误: activity 必须是包含 type 的活动对象，不能是数组"},
        {"save in a subfolder",
         [](auto& w) { w.documents["old/x.sav"] = j(R"({"player":{"omt_path":3}})"); },
         "old/x.sav 玩家格式错误: omt_path 必须是数组"},
        {"NPC with a bad haul list",
         [](auto& w) {
             Json npc = test_support::make_npc(20, "guard", {50, 50, 0});
             set_member(npc, "haul_list", 5);
             add_npc(w, std::move(npc));
         },
         R"(o.0.0 NPC "guard" 格式错误: haul_list 必须是数组)"},
        {"NPC without name", [](auto& w) { add_npc(w, j(R"({"backlog":[3]})")); },
         "o.0.0 NPC null 格式错误: backlog 元素必须是活动对象"},
        {"NPC that is no object", [](auto& w) { add_npc(w, j("7")); }, "o.0.0 NPC null 格式错误: 角色必须是对象"},
        {"npcs not a list", [](auto& w) { set_member(w.overmap_of_tile(2, 2), "npcs", JsonObject{}); },
         "npcs 必须是数组"},
        {"overmap without npcs, overmap not an object",
         [](auto& w) {
             remove_member(w.overmap_of_tile(2, 2), "npcs");
             w.documents["o.1.1"] = j("[1,2]");
         },
         ""},
        {"loose overmap file",
         [](auto& w) {
             w.archive_overmaps = false;
             add_npc(w, j(R"({"name":"x","activity":null})"));
         },
         R"(o.0.0 NPC "x" 格式错误: activity 必须是包含 type 的活动对象，不能是数组)"},
        {"damaged overmap text", [](auto& w) { w.raw_files["o.0.0"] = "{"; },
         "reading overmaps/o.0.0.zzip: entry o.0.0: " + parse_error_of("{")},
        {"damaged save text", [](auto& w) { w.raw_files["zed.sav"] = "#only a comment"; },
         "reading zed.sav: " + parse_error_of("#only a comment")},
        {"other files are not read",
         [](auto& w) {
             w.raw_files["maps/0.0.0/2.2.0.map"] = "not json";
             w.raw_files["notes.txt"] = "not json";
         },
         ""},
        {"first failure in path order",
         [](auto& w) {
             add_npc(w, j(R"({"name":"late","haul_list":1})"));
             w.documents["b.sav"] = j(R"({"player":{"backlog":1}})");
         },
         "b.sav 玩家格式错误: backlog 必须是数组"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FixtureWorld world = test_support::default_source_world();
        c.change(world);
        world.write_to(dir.path());
        const WorldStorage storage = open_world_storage(dir.path());
        EXPECT_EQ(error_of([&] { check_character_activities(storage); }), test_support::native_separators(c.expected));
    }
}

TEST(CheckCharacterActivities, SeesFilesWrittenThroughTheStorage) {
    TempDir dir;
    test_support::default_target_world().write_to(dir.path());
    WorldStorage storage = open_world_storage(dir.path());
    check_character_activities(storage);

    Json overmap = read_world_json(storage, "o.0.0");
    overmap.as_object()["npcs"].as_array().push_back(j(R"({"name":"new","points_of_interest":{}})"));
    write_world_json(storage, "o.0.0", overmap);
    EXPECT_EQ(error_of([&] { check_character_activities(storage); }),
              R"(o.0.0 NPC "new" 格式错误: points_of_interest 必须是数组)");
}

}  // namespace
}  // namespace corvane
