/*
 * Pins how mission UIDs are gathered from JSON, rewritten through a map, and checked against a
 * world's mission table. Tables pair an input text with the expected result and error text;
 * error_of turns a thrown error into that text, and an empty text stands for success. The streamed
 * scan has no table of results: parsing the same text and collecting from the value serves as its
 * reference, with ValueView as the common form of both sides. Random texts from RefTextMaker widen
 * that comparison beyond the hand-written cases.
 */
#include "migration/mission_refs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "migration/coords.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

using test_support::error_of;

// Expected in the collect, rewrite, world table and character tests alike. It names no UID, and it
// carries no source or target label even when check_character_missions raises it.
constexpr const char* malformed_uid = "任务 UID 格式错误";

TEST(MissionRefs, Collect) {
    struct Case {
        const char* json;
        UidSet want;  // also what the set holds after a failure
        const char* error;
    };
    // Negative integers and strings under a reference key are skipped, but a number must be
    // written as a 64-bit integer: 1e2 fails although it equals 100, and 9223372036854775808 is
    // one past the maximum. A spawn entry counts from six elements on, with the reference at index
    // 5, so the entry ending in 8, "x" yields 8 and the five-element one yields nothing. That slot
    // is stricter than mission_id, since a string or null there is an error. "mission" counts only
    // beside both "security" and "options".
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
        {R"({"mission_id": 4.5})", {}, malformed_uid},
        {R"({"mission_id": 1e2})", {}, malformed_uid},
        {R"({"missions": [9223372036854775808]})", {}, malformed_uid},
        {R"({"missions": [1, 2.0, 3]})", {1}, malformed_uid},
        {R"({"mission_id": "4"})", {}, ""},
        {R"({"mission_id": {"mission_id": 5}})", {}, ""},
        {R"({"missions": 4})", {}, ""},
        {R"({"missions": {"mission_id": 4}})", {}, ""},
        {R"({"mission_id": -1, "missions": [-9223372036854775808]})", {}, ""},
        {R"({"spawns": [["mon_a", 1, 0, 0, -1, 8, "x"], ["mon_b", 1, 0, 0, -1, 6], ["mon_c", 1, 0, 0, 5]]})",
         {6, 8}, ""},
        {R"({"spawns": [["mon_a", 1, 0, 0, -1, "m"]]})", {}, malformed_uid},
        {R"({"spawns": [["mon_a", 1, 0, 0, -1, null]]})", {}, malformed_uid},
        {R"({"spawns": [{"mission_id": 3}, 4], "other": {"spawns": {"mission_id": 5}}})", {}, ""},
        {R"({"security": 0, "options": [], "mission": 12})", {12}, ""},
        {R"({"security": 0, "options": [], "mission": -1})", {}, ""},
        {R"({"security": 0, "options": [], "mission": null})", {}, malformed_uid},
        {R"({"options": [], "mission": 12})", {}, ""},
        {R"({"options": [{"mission_id": 2}], "security": 1, "mission": 3, "x": {"mission_id": 4}})",
         {2, 3, 4}, ""},
        {"[1, \"mission_id\", null, true]", {}, ""},
    };
    for (const auto& c : cases) {
        // A fresh set for each case, because collect_mission_refs adds to the set it is given and
        // keeps the UIDs found before a failure.
        UidSet set;
        EXPECT_EQ(error_of([&] { collect_mission_refs(parse_json(c.json), set); }), c.error) << c.json;
        EXPECT_EQ(set, c.want) << c.json;
    }
}

// What the gathering reads from a text, taken from its value as the
// streamed scan must give it: parse_point3 of the first element's
// coordinates, the references or the failure to collect them.
struct ValueView {
    bool is_array = false;
    std::size_t size = 0;
    // Holds "x,y,z" or the full error text, so two sides that fail to read the point must also
    // fail with the same message.
    std::string coordinates;
    UidSet uids;
    bool malformed = false;
    friend bool operator==(const ValueView&, const ValueView&) = default;
};

// Folding the failure into the returned text lets ValueView compare good and bad coordinates with
// one equality check.
std::string point_or_error(const Json& coordinates) {
    try {
        const Point3 p = parse_point3(coordinates);
        return std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z);
    } catch (const Error& e) {
        return e.full_text();
    }
}

ValueView view_of_value(const Json& value) {
    ValueView v;
    v.is_array = value.is_array();
    v.size = as_list(value).size();
    // The size check comes first because front() needs a non-empty array; for a value that is no
    // array, as_list has to report size zero.
    if (v.size > 0) v.coordinates = point_or_error(member(value.get_array().front(), "coordinates"));
    v.malformed = !error_of([&] { collect_mission_refs(value, v.uids); }).empty();
    // A failed collection leaves a partial set, such as {1} from [1, 2.0, 3]. Clearing it here and
    // in view_of_scan makes the comparison rest on the failure alone, not on how far each side
    // got.
    if (v.malformed) v.uids.clear();
    return v;
}

ValueView view_of_scan(const MissionRefScan& scan) {
    // Positional initialisation, so the order must follow the fields of ValueView; the empty
    // braces stand for coordinates, filled in below.
    ValueView v{scan.is_array, scan.size, {}, scan.uids, scan.malformed};
    if (v.size > 0) v.coordinates = point_or_error(scan.first_coordinates);
    if (v.malformed) v.uids.clear();
    return v;
}

// Checks the scan of `text` against its value; a scan that gives up is
// allowed only where an object repeats a key.
void expect_scan_matches_value(const std::string& text, bool may_repeat_keys) {
    // Stays empty in two cases: the scan threw, or it returned no result because it gave up.
    // scan_error tells them apart.
    std::optional<MissionRefScan> scan;
    const std::string scan_error = error_of([&] { scan = scan_mission_refs(text); });
    // Parser and scan must agree on success as well as on the message. A failed ASSERT leaves only
    // this helper, which is why it returns void, and the caller goes on to its next text.
    ASSERT_EQ(scan_error, error_of([&] { parse_json(text); })) << text;
    // Both sides rejected the text with the same message, so there is no value left to compare.
    if (!scan_error.empty()) return;
    if (!scan) {
        EXPECT_TRUE(may_repeat_keys) << text;
        return;
    }
    // Also reached for texts with repeated keys: they permit giving up but do not require it, and
    // a result that is given must still match the parsed value.
    EXPECT_EQ(view_of_scan(*scan), view_of_value(parse_json(text))) << text;
}

// Random JSON built mostly from the keys and values the reference rules care
// about; `repeated` tells whether some object got a key twice.
class RefTextMaker {
public:
    // A fixed seed repeats the same texts from run to run with one standard library; another may
    // map the same engine output to different picks.
    explicit RefTextMaker(unsigned seed) : random_(seed) {}

    std::string make(bool& repeated) {
        repeated_ = false;
        // Three draws in four force an array at the top, since size and first coordinates are
        // compared only for arrays.
        std::string out = pick(4) == 0 ? value(0) : array(0);
        repeated = repeated_;
        return out;
    }

private:
    // Returns 0 to n - 1. n must be at least 1, because n - 1 would wrap round for zero.
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

    std::string scalar() {
        // Kept as JSON source text rather than numbers, so that spellings such as 2.0, 1e2 and the
        // value just past the 64-bit maximum reach the parser unchanged.
        static const char* const values[] = {"0", "3", "-1", "7", "9223372036854775807", "9223372036854775808",
                                             "-9223372036854775808", "1.5", "2.0", "1e2", "\"s\"", "\"mission_id\"",
                                             "\"\\u0041\"", "true", "false", "null"};
        return values[pick(std::size(values))];
    }

    std::string array(int depth) {
        std::string out = "[";
        // Six elements or more are spawn entries under "spawns".
        const unsigned n = pick(3) == 0 ? 6 + pick(2) : pick(4);
        // n is 0 to 3, or 6 to 7 in about a third of the arrays, so a long array always has the
        // index 5 that a spawn reference occupies.
        for (unsigned i = 0; i < n; ++i) out += (i ? "," : "") + value(depth + 1);
        return out + "]";
    }

    std::string object(int depth) {
        // Entries 3 to 5 must stay "mission", "security" and "options": the loop below draws that
        // group by position with keys[3 + pick(3)].
        static const char* const keys[] = {"mission_id", "missions", "spawns", "mission", "security", "options",
                                           "coordinates", "active_mission", "completed_missions", "x", "items",
                                           "mission\\u005fid", "spawn", "mission_selected"};
        std::string out = "{";
        // Local to one object, since the same key in a nested or neighbouring object is no repeat.
        std::vector<std::string> used;
        const unsigned n = pick(6);
        for (unsigned i = 0; i < n; ++i) {
            // A terminal's three keys come up often.
            std::string key = pick(3) == 0 ? keys[3 + pick(3)] : keys[pick(std::size(keys))];
            const std::string plain = key == "mission\\u005fid" ? "mission_id" : key;
            if (std::find(used.begin(), used.end(), plain) != used.end()) repeated_ = true;
            used.push_back(plain);
            out += (i ? ",\"" : "\"") + key + "\":" + value(depth + 1);
        }
        return out + "}";
    }

    std::string value(int depth) {
        // Ends the recursion: arrays and objects occur at depths 0 to 3, and whatever they hold at
        // depth 4 is a scalar.
        if (depth >= 4) return scalar();
        // One pick in five gives an array, two give an object and two a scalar.
        switch (pick(5)) {
            case 0: return array(depth);
            case 1:
            case 2: return object(depth);
            default: return scalar();
        }
    }

    std::mt19937 random_;
    // Set by object() at whatever depth the repeat occurs, and reset by make() for each text.
    bool repeated_ = false;
};

TEST(MissionRefs, StreamedScanMatchesTheValue) {
    // The flag says whether the text repeats a key within one object, which is where the scan may
    // give up. Several cases vary the key order: in {"mission":7,"options":1,"security":1} the
    // scan meets 7 before the two keys that make it a reference.
    const std::pair<const char*, bool> cases[] = {
        {R"([{"coordinates":[2,4,0],"mission_id":3}])", false},
        {R"([{"coordinates":[2,4,0,1]}])", false},
        {R"([{"coordinates":[2,[4],0]}])", false},
        {R"([{"coordinates":[2,4.0,0]}])", false},
        {R"([{"coordinates":"here"}, {"coordinates":[1,2,3]}])", false},
        {R"([[1,2,3], {"coordinates":[1,2,3]}])", false},
        {R"([])", false},
        {R"({"coordinates":[1,2,3]})", false},
        {R"("text")", false},
        {R"([{"coordinates":[1,2,3],"coordinates":[4,5,6]}])", true},
        {R"([{"coordinates":[1,2,3]},{"mission_id":1,"mission_id":2.5}])", true},
        {R"([{"coordinates":[1,2,3]},{"mission_id":1,"mission\u005fid":2}])", true},
        {R"([{"coordinates":[1,2,3]},{"missions":[{"a":1,"a":2}]}])", true},
        {R"([{"security":0,"options":[],"mission":{"mission_id":4}}])", false},
        {R"([{"mission":5,"x":{"security":1},"options":2}])", false},
        {R"([{"security":0,"mission":5}, {"options":0,"mission":6}, {"mission":7,"options":1,"security":1}])", false},
        {R"([{"security":0,"options":0,"mission":"5"}])", false},
        {R"([{"spawns":[["m",1,0,0,4,8],["m",1,0,0,5]]}])", false},
        {R"([{"spawns":[["m",1,0,0,-1,[7]],["m",1,0,0,-1,8,{"mission_id":9}]]}])", false},
        {R"([{"coordinates":[1,2,3]}] x)", false},
        {R"([{"coordinates":[1,2,3])", false},
        {R"([{"a":[1,2,)", false},
        {"", false},
    };
    for (const auto& [text, repeated] : cases) expect_scan_matches_value(text, repeated);

    RefTextMaker maker(12345);
    for (int i = 0; i < 3000; ++i) {
        bool repeated = false;
        const std::string text = maker.make(repeated);
        expect_scan_matches_value(text, repeated);
        // Cut short: the same fault as the parser's.
        expect_scan_matches_value(text.substr(0, text.size() * (i % 7) / 7), repeated);
    }
}

TEST(MissionRefs, Rewrite) {
    // UIDs 5 and 7 are left out on purpose of the map's keys, so the cases using them fail as not
    // migrated. UID 0 is an ordinary key, not a marker for no mission.
    const MissionUidMap map = {{2, 40}, {3, 41}, {12, 50}, {0, 9223372036854775807}};
    struct Case {
        const char* json;
        const char* want;  // compact text after the call, failure included
        const char* error;
    };
    // Rewriting enters an object held under "mission_id" and turns its inner 3 into 41, whereas
    // the Collect test gets nothing from the same shape. Objects inside a "missions" list stay
    // untouched in both. Negative UIDs need no map entry.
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
        {R"({"spawns":[["m",1,0,0,-1,"3"]]})", R"({"spawns":[["m",1,0,0,-1,"3"]]})", malformed_uid},
        {R"({"security":1,"options":[],"mission":12})", R"({"security":1,"options":[],"mission":50})", ""},
        {R"({"security":1,"options":[],"mission":"12"})", R"({"security":1,"options":[],"mission":"12"})",
         malformed_uid},
        {R"({"options":[],"mission":12})", R"({"options":[],"mission":12})", ""},
        // References before a failure stay rewritten.
        {R"({"missions":[2,3,7,2]})", R"({"missions":[40,41,7,2]})", "复制内容引用了未迁移任务 UID=7"},
        {R"({"mission_id":2.0})", R"({"mission_id":2.0})", malformed_uid},
        {R"({"missions":[9223372036854775808]})", R"({"missions":[9223372036854775808]})", malformed_uid},
    };
    for (const auto& c : cases) {
        Json v = parse_json(c.json);
        EXPECT_EQ(error_of([&] { rewrite_mission_refs(v, map); }), c.error) << c.json;
        // Comparing text shows that a rejected number keeps its spelling: 2.0 is still 2.0 after
        // the failure.
        EXPECT_EQ(to_compact(v), c.want) << c.json;
    }

    // The rewritten value is a plain integer in the same place.
    Json big = parse_json("[3]");
    rewrite_mission_uid(big.get_array()[0], {{3, 9223372036854775807}});
    EXPECT_TRUE(is_integer(big.get_array()[0]));
    // The maximum has no exact double, so a detour through floating point would show up here.
    EXPECT_EQ(get_integer(big.get_array()[0]), 9223372036854775807);
    // Called directly on one value, the rewrite has no skipping rule for null and reports it as
    // malformed.
    Json none = parse_json("null");
    EXPECT_EQ(error_of([&] { rewrite_mission_uid(none, map); }), malformed_uid);
}

TEST(MissionRefs, WorldMissionTable) {
    struct Case {
        const char* master;
        std::vector<MissionUid> uids;
        const char* error;
    };
    // A missing "active_missions" gives an empty table, but a present one must be an array, so
    // null fails. Each entry needs its own non-negative integer uid. Zero is valid, and the uids
    // 7, 0, 3 come back in ascending order.
    const Case cases[] = {
        {R"({"other": 1})", {}, ""},
        {"[]", {}, ""},
        {R"({"active_missions": []})", {}, ""},
        {R"({"active_missions": [{"uid": 7, "type": "B"}, {"uid": 0}, {"uid": 3}]})", {0, 3, 7}, ""},
        {R"({"active_missions": {}})", {}, "世界任务表格式错误"},
        {R"({"active_missions": null})", {}, "世界任务表格式错误"},
        {R"({"active_missions": [{"uid": 4}, {"uid": 4}]})", {}, "世界任务 UID=4 重复或无效"},
        {R"({"active_missions": [{"uid": -2}]})", {}, "世界任务 UID=-2 重复或无效"},
        {R"({"active_missions": [{"uid": "4"}]})", {}, malformed_uid},
        {R"({"active_missions": [{"uid": 4.0}]})", {}, malformed_uid},
        {R"({"active_missions": [{"uid": 9223372036854775808}]})", {}, malformed_uid},
        {R"({"active_missions": [{"type": "x"}]})", {}, malformed_uid},
        {R"({"active_missions": [5]})", {}, malformed_uid},
    };
    for (const auto& c : cases) {
        // When the read throws, the assignment never happens and the table stays empty, so failing
        // cases expect no uids.
        WorldMissionTable table;
        EXPECT_EQ(error_of([&] { table = read_world_mission_table(parse_json(c.master)); }), c.error) << c.master;
        std::vector<MissionUid> uids;
        for (const auto& [uid, mission] : table) uids.push_back(uid);
        EXPECT_EQ(uids, c.uids) << c.master;
    }
    // The table keeps the whole mission entry, uid included, under its UID.
    const auto table = read_world_mission_table(parse_json(R"({"active_missions": [{"uid": 7, "type": "B"}]})"));
    EXPECT_EQ(to_compact(table.at(7)), R"({"uid":7,"type":"B"})");
}

TEST(MissionRefs, CheckCharacterMissions) {
    // Only UIDs 1 to 3 exist here, so a reference to 4 or above is the missing one in its case.
    const char* master = R"({"active_missions": [{"uid": 1}, {"uid": 2}, {"uid": 3}]})";
    struct Case {
        const char* player;
        const char* master;
        const char* error;
    };
    // The character's own fields are held to stricter rules than in collection: a string in
    // "active_missions" or a null "active_mission" fails instead of being skipped. An absent list
    // passes, a null one does not. References elsewhere, such as "mission_id" in "inv", must be in
    // the table too. With both 8 and 9 missing, only 8 is reported.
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
        {R"({"active_missions": ["1"]})", master, malformed_uid},
        {R"({"completed_missions": [1.0]})", master, malformed_uid},
        {R"({"active_mission": null})", master, malformed_uid},
        {R"({"active_mission": "2"})", master, malformed_uid},
        {R"({"active_mission": 2.5})", master, malformed_uid},
        {R"({"active_mission": 2})", master, ""},
        {R"({"active_mission": 5})", master, "来源角色任务 UID=5 缺失，无法解析任务类型"},
        {R"({"spawns": [[0, 0, 0, 0, 0, "x"]]})", master, malformed_uid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { check_character_missions(parse_json(c.player), parse_json(c.master), "来源"); }),
                  c.error)
            << c.player;
    }
    // The last argument is a label placed before the message, so the same check serves either side
    // of a migration.
    EXPECT_EQ(error_of([&] {
                  check_character_missions(parse_json(R"({"missions": [6]})"), parse_json(master), "目标");
              }),
              "目标角色任务 UID=6 缺失，无法解析任务类型");
}

}  // namespace
}  // namespace corvane
