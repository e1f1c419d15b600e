#include "migration/mission_refs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/error.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

using testing::error_of;

constexpr const char* kMalformed = "任务 UID 格式错误";

TEST(MissionRefs, Collect) {
    struct Case {
        const char* json;
        UidSet want;  // also what the set holds after a failure
        const char* error;
    };
    const Case cases[] = {
        {R"({"missions": [3, "x", -1, 5], "mission_id": 7})", {3, 5, 7}, ""},
        {R"({"missions": [{"mission_id": 4}]})", {}, ""},
        {R"({"items": [{"contents": [{"mission_id": 9}]}]})", {9}, ""},
        {R"([{"a": {"b": [[{"active_mission": 0}]]}}, {"mission_selected": 9223372036854775807}])",
         {0, 9223372036854775807}, ""},
        {R"({"mission_ids": [1], "active_missions": [2], "failed_missions": [3],
             "completed_missions": [4], "missions_assigned": [5, 5]})",
         {1, 2, 3, 4, 5}, ""},
        {R"({"Mission_id": 1, "missions ": [2], "mission": 3, "spawn": [[0,0,0,0,0,4]]})", {}, ""},
        {R"({"mission_id": 4.5})", {}, kMalformed},
        {R"({"mission_id": 1e2})", {}, kMalformed},
        {R"({"missions": [9223372036854775808]})", {}, kMalformed},
        {R"({"missions": [1, 2.0, 3]})", {1}, kMalformed},
        {R"({"mission_id": "4"})", {}, ""},
        {R"({"mission_id": {"mission_id": 5}})", {}, ""},
        {R"({"missions": 4})", {}, ""},
        {R"({"missions": {"mission_id": 4}})", {}, ""},
        {R"({"mission_id": -1, "missions": [-9223372036854775808]})", {}, ""},
        {R"({"spawns": [["mon_a", 1, 0, 0, -1, 8, "x"], ["mon_b", 1, 0, 0, -1, 6], ["mon_c", 1, 0, 0, 5]]})",
         {6, 8}, ""},
        {R"({"spawns": [["mon_a", 1, 0, 0, -1, "m"]]})", {}, kMalformed},
        {R"({"spawns": [["mon_a", 1, 0, 0, -1, null]]})", {}, kMalformed},
        {R"({"spawns": [{"mission_id": 3}, 4], "other": {"spawns": {"mission_id": 5}}})", {}, ""},
        {R"({"security": 0, "options": [], "mission": 12})", {12}, ""},
        {R"({"security": 0, "options": [], "mission": -1})", {}, ""},
        {R"({"security": 0, "options": [], "mission": null})", {}, kMalformed},
        {R"({"options": [], "mission": 12})", {}, ""},
        {R"({"options": [{"mission_id": 2}], "security": 1, "mission": 3, "x": {"mission_id": 4}})",
         {2, 3, 4}, ""},
        {"[1, \"mission_id\", null, true]", {}, ""},
    };
    for (const auto& c : cases) {
        UidSet set;
        EXPECT_EQ(error_of([&] { collect_mission_refs(parse_json(c.json), set); }), c.error) << c.json;
        EXPECT_EQ(set, c.want) << c.json;
    }
}

TEST(MissionRefs, Rewrite) {
    const MissionUidMap map = {{2, 40}, {3, 41}, {12, 50}, {0, 9223372036854775807}};
    struct Case {
        const char* json;
        const char* want;  // compact text after the call, failure included
        const char* error;
    };
    const Case cases[] = {
        {R"({"missions":[2,-1,"x"]})", R"({"missions":[40,-1,"x"]})", ""},
        {R"({"mission_id":{"mission_id":5}})", R"({"mission_id":{"mission_id":5}})",
         "复制内容引用了未迁移任务 UID=5"},
        {R"({"mission_id":{"mission_id":3}})", R"({"mission_id":{"mission_id":41}})", ""},
        {R"({"a":[{"active_mission":0,"mission_selected":-1}]})",
         R"({"a":[{"active_mission":9223372036854775807,"mission_selected":-1}]})", ""},
        {R"({"missions":[{"mission_id":2}],"mission_ids":4})", R"({"missions":[{"mission_id":2}],"mission_ids":4})",
         ""},
        {R"({"spawns":[["m",1,0,0,-1,3,"k"],["m",1,0,0,2]]})", R"({"spawns":[["m",1,0,0,-1,41,"k"],["m",1,0,0,2]]})",
         ""},
        {R"({"spawns":[["m",1,0,0,-1,"3"]]})", R"({"spawns":[["m",1,0,0,-1,"3"]]})", kMalformed},
        {R"({"security":1,"options":[],"mission":12})", R"({"security":1,"options":[],"mission":50})", ""},
        {R"({"security":1,"options":[],"mission":"12"})", R"({"security":1,"options":[],"mission":"12"})",
         kMalformed},
        {R"({"options":[],"mission":12})", R"({"options":[],"mission":12})", ""},
        // References before a failure stay rewritten.
        {R"({"missions":[2,3,7,2]})", R"({"missions":[40,41,7,2]})", "复制内容引用了未迁移任务 UID=7"},
        {R"({"mission_id":2.0})", R"({"mission_id":2.0})", kMalformed},
        {R"({"missions":[9223372036854775808]})", R"({"missions":[9223372036854775808]})", kMalformed},
    };
    for (const auto& c : cases) {
        Json v = parse_json(c.json);
        EXPECT_EQ(error_of([&] { rewrite_mission_refs(v, map); }), c.error) << c.json;
        EXPECT_EQ(to_compact(v), c.want) << c.json;
    }

    // The rewritten value is a plain integer in the same place.
    Json big = parse_json("[3]");
    rewrite_mission_uid(big.get_array()[0], {{3, 9223372036854775807}});
    EXPECT_TRUE(is_integer(big.get_array()[0]));
    EXPECT_EQ(get_integer(big.get_array()[0]), 9223372036854775807);
    Json none = parse_json("null");
    EXPECT_EQ(error_of([&] { rewrite_mission_uid(none, map); }), kMalformed);
}

TEST(MissionRefs, WorldMissionTable) {
    struct Case {
        const char* master;
        std::vector<MissionUid> uids;
        const char* error;
    };
    const Case cases[] = {
        {R"({"other": 1})", {}, ""},
        {"[]", {}, ""},
        {R"({"active_missions": []})", {}, ""},
        {R"({"active_missions": [{"uid": 7, "type": "B"}, {"uid": 0}, {"uid": 3}]})", {0, 3, 7}, ""},
        {R"({"active_missions": {}})", {}, "世界任务表格式错误"},
        {R"({"active_missions": null})", {}, "世界任务表格式错误"},
        {R"({"active_missions": [{"uid": 4}, {"uid": 4}]})", {}, "世界任务 UID=4 重复或无效"},
        {R"({"active_missions": [{"uid": -2}]})", {}, "世界任务 UID=-2 重复或无效"},
        {R"({"active_missions": [{"uid": "4"}]})", {}, kMalformed},
        {R"({"active_missions": [{"uid": 4.0}]})", {}, kMalformed},
        {R"({"active_missions": [{"uid": 9223372036854775808}]})", {}, kMalformed},
        {R"({"active_missions": [{"type": "x"}]})", {}, kMalformed},
        {R"({"active_missions": [5]})", {}, kMalformed},
    };
    for (const auto& c : cases) {
        WorldMissionTable table;
        EXPECT_EQ(error_of([&] { table = read_world_mission_table(parse_json(c.master)); }), c.error) << c.master;
        std::vector<MissionUid> uids;
        for (const auto& [uid, mission] : table) uids.push_back(uid);
        EXPECT_EQ(uids, c.uids) << c.master;
    }
    const auto table = read_world_mission_table(parse_json(R"({"active_missions": [{"uid": 7, "type": "B"}]})"));
    EXPECT_EQ(to_compact(table.at(7)), R"({"uid":7,"type":"B"})");
}

TEST(MissionRefs, CheckCharacterMissions) {
    const char* master = R"({"active_missions": [{"uid": 1}, {"uid": 2}, {"uid": 3}]})";
    struct Case {
        const char* player;
        const char* master;
        const char* error;
    };
    const Case cases[] = {
        {R"({"active_missions": [1], "completed_missions": [2], "failed_missions": [-1], "active_mission": -1,
             "inv": [{"mission_id": 3}]})",
         master, ""},
        {"{}", "{}", ""},
        {R"({"completed_missions": [1, 9]})", master, "来源角色任务 UID=9 缺失，无法解析任务类型"},
        {R"({"active_missions": [8], "completed_missions": [9]})", master,
         "来源角色任务 UID=8 缺失，无法解析任务类型"},
        {R"({"items": [{"mission_id": 4}]})", master, "来源角色任务 UID=4 缺失，无法解析任务类型"},
        {R"({"active_missions": [1]})", R"({"active_missions": {}})", "来源世界任务表: 世界任务表格式错误"},
        {R"({"active_missions": [1]})", R"({"active_missions": [{"uid": 1}, {"uid": 1}]})",
         "来源世界任务表: 世界任务 UID=1 重复或无效"},
        {R"({"failed_missions": {}})", master, "来源角色任务列表 failed_missions 格式错误"},
        {R"({"active_missions": [1], "completed_missions": null})", master,
         "来源角色任务列表 completed_missions 格式错误"},
        {R"({"active_missions": ["1"]})", master, kMalformed},
        {R"({"completed_missions": [1.0]})", master, kMalformed},
        {R"({"active_mission": null})", master, kMalformed},
        {R"({"active_mission": "2"})", master, kMalformed},
        {R"({"active_mission": 2.5})", master, kMalformed},
        {R"({"active_mission": 2})", master, ""},
        {R"({"active_mission": 5})", master, "来源角色任务 UID=5 缺失，无法解析任务类型"},
        {R"({"spawns": [[0, 0, 0, 0, 0, "x"]]})", master, kMalformed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { check_character_missions(parse_json(c.player), parse_json(c.master), "来源"); }),
                  c.error)
            << c.player;
    }
    EXPECT_EQ(error_of([&] {
                  check_character_missions(parse_json(R"({"missions": [6]})"), parse_json(master), "目标");
              }),
              "目标角色任务 UID=6 缺失，无法解析任务类型");
}

}  // namespace
}  // namespace corvane
