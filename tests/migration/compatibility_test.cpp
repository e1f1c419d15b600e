/*
 * Edits pairs of small fixture worlds and checks which refusal, if any, apply_compatibility_rules
 * gives for moving a character from the source world to the target world. Each table row changes a
 * fresh pair in memory, the pair is written out, and the opened worlds go to the rules together
 * with both save paths. A refusal arrives as a thrown Error whose text is compared in full, while
 * an empty text means that nothing was thrown. Rows that break two rules at once pin the order of
 * the rules. Two further tests cover an absent world file and the counting of saves.
 */
#include "migration/compatibility.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/fixture_worlds.h"
#include "support/json.h"

namespace corvane {
namespace {

using test_support::FixtureSaveFolder;
using test_support::FixtureWorld;
using test_support::parse_error_of;

using test_support::j;

// The kind of the literal is kept, because the rows depend on it: 38, 39.0 and "39" become an
// integer, a floating-point number and a string.
void set(Json& object, std::string_view key, Json value) { set_member(object, key, std::move(value)); }

// Moves a world's character save to another path inside the world.
void move_save(FixtureWorld& world, RelPath to) {
    // Re-keys the document without copying it. world.save must name an existing document, since an
    // empty node has no key to change.
    auto node = world.documents.extract(world.save);
    node.key() = to;
    world.documents.insert(std::move(node));
    // The rules receive world.save as the character's path, so it has to follow the document. The
    // path is moved from only here because the key above needed its own copy.
    world.save = std::move(to);
}

// Appends to the world's mission table in the master document, not to the player's own list. Whose
// mission it is depends on player_id: in the rows below 7 is the target character and 99 is
// somebody else.
void add_target_mission(FixtureSaveFolder& s, std::string_view mission) {
    s.target.master().as_object()["active_missions"].as_array().push_back(j(mission));
}

constexpr const char* pass = "";
constexpr const char* version = "存档版本不一致";
constexpr const char* dimension = "暂不能跨不同维度迁移";
constexpr const char* main_dimension = "只支持世界主维度的角色存档";
// Vehicles and mounts share this text, and so do source and target, so a row has to break just one
// of them to show which check fired.
constexpr const char* mounted = "请先离开载具或坐骑再迁移";
constexpr const char* busy = "请停止角色当前活动后再保存";
// Given for too many saves and also for none: when the only save is BOB.SAV the count is 0, which
// is refused like a count of 2.
constexpr const char* not_fresh = "目标必须是只有一个角色的新世界";

// One row of the table. The generic lambdas are instantiated for FixtureSaveFolder when they are
// stored in change.
struct Case {
    const char* name;
    std::function<void(FixtureSaveFolder&)> change;
    // Owns its text because the parse failure rows build theirs at run time.
    std::string expected;  // full error text; empty when every rule passes
};

TEST(ApplyCompatibilityRules, RefusesWithTheFirstFailingRuleInOrder) {
    const std::vector<Case> cases = {
        {"default worlds", [](auto&) {}, pass},

        // Save version.
        {"both at version 38",
         [](auto& s) {
             set(s.source.character(), "savegame_loading_version", 38);
             set(s.target.character(), "savegame_loading_version", 38);
         },
         version},
        {"target version 39.0", [](auto& s) { set(s.target.character(), "savegame_loading_version", 39.0); },
         version},
        {"source without version", [](auto& s) { remove_member(s.source.character(), "savegame_loading_version"); },
         version},
        {"version before dimension",
         [](auto& s) {
             set(s.source.character(), "savegame_loading_version", "39");
             set(s.source.character(), "dimension_prefix", "moon");
         },
         version},

        // Dimension.
        {"same dimension prefix",
         [](auto& s) {
             set(s.source.character(), "dimension_prefix", "");
             set(s.target.character(), "dimension_prefix", "");
         },
         pass},
        {"empty prefix against none", [](auto& s) { set(s.source.character(), "dimension_prefix", ""); },
         dimension},
        {"dimension before main dimension",
         [](auto& s) {
             set(s.target.character(), "dimension_prefix", "moon");
             // On its own this move is refused for the main dimension, so the row shows that the
             // prefixes are compared first.
             move_save(s.source, "dim/alice.sav");
         },
         dimension},

        // Main dimension.
        {"source save in a folder", [](auto& s) { move_save(s.source, "dim/alice.sav"); }, main_dimension},
        {"target save in a folder", [](auto& s) { move_save(s.target, "dim/bob.sav"); }, main_dimension},
        {"main dimension before mods",
         [](auto& s) {
             move_save(s.target, "dim/bob.sav");
             // An empty target list alone would be refused for lacking "dda", so getting the main
             // dimension text proves that mods come later.
             s.target.mods() = j("[]");
         },
         main_dimension},

        // Mods.
        {"source mods in another order",
         [](auto& s) {
             // Only membership counts: "a" and "b" are both found in the target list, and its
             // extra "c" does no harm.
             s.source.mods() = j(R"(["a","b"])");
             s.target.mods() = j(R"(["b","a","c"])");
         },
         pass},
        {"target lacks a source mod",
         [](auto& s) {
             s.source.mods() = j(R"(["a","b"])");
             // Here "b" is the one left over, and the message prints it as JSON, quotes included.
             // In the rows that follow, a source value that is not a list requires nothing, while
             // a target value that is not a list offers nothing.
             s.target.mods() = j(R"(["a"])");
         },
         R"(目标世界缺少来源模组: "b")"},
        {"source mods not a list", [](auto& s) { s.source.mods() = j(R"({"a":1})"); }, pass},
        {"target mods not a list", [](auto& s) { s.target.mods() = j(R"({"dda":1})"); },
         R"(目标世界缺少来源模组: "dda")"},
        {"mods compared as JSON", [](auto& s) { s.source.mods() = j(R"(["dda",{"id":1}])"); },
         R"(目标世界缺少来源模组: {"id":1})"},
        {"mods before target missions",
         [](auto& s) {
             s.target.mods() = j("[]");
             // This mission is refused by itself in the next row, so the pair fixes mods before
             // target missions.
             add_target_mission(s, R"({"uid":4,"type_id":"MISSION_GET_BOOK","player_id":7})");
         },
         R"(目标世界缺少来源模组: "dda")"},

        // Target missions.
        {"target player has a mission",
         [](auto& s) { add_target_mission(s, R"({"uid":4,"type_id":"MISSION_GET_BOOK","player_id":7})"); },
         R"(目标角色已有普通任务 "MISSION_GET_BOOK" (UID=4)，请使用尚未接受任务的新角色)"},
        {"only a camp leadership change",
         [](auto& s) {
             // Belongs to the target character just like the refused mission above; the type alone
             // exempts it.
             add_target_mission(s, R"({"uid":4,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE","player_id":7})");
         },
         pass},
        {"mission of another character",
         [](auto& s) { add_target_mission(s, R"({"uid":4,"type_id":"MISSION_GET_BOOK","player_id":99})"); },
         pass},
        {"neither mission nor player has an id",
         [](auto& s) {
             // With both ids gone, null is compared with null and matches, so the mission counts
             // as the character's own. The absent type and UID are then printed as null.
             remove_member(s.target.player(), "id");
             add_target_mission(s, R"({"status":"in_progress"})");
         },
         "目标角色已有普通任务 null (UID=null)，请使用尚未接受任务的新角色"},
        {"target missions before character state",
         [](auto& s) {
             // A type that is not a string is printed as plain JSON, hence 5 without quotes.
             add_target_mission(s, R"({"uid":4,"type_id":5,"player_id":7})");
             set(s.source.player(), "in_vehicle", true);
         },
         "目标角色已有普通任务 5 (UID=4)，请使用尚未接受任务的新角色"},

        // Character state: missions.
        {"source mission missing from its world",
         [](auto& s) { set(s.source.player(), "completed_missions", j("[5]")); },
         "来源角色任务 UID=5 缺失，无法解析任务类型"},
        {"source world mission table broken",
         [](auto& s) { set(s.source.master(), "active_missions", j("{}")); }, "来源世界任务表: 世界任务表格式错误"},
        {"target mission list broken", [](auto& s) { set(s.target.player(), "active_missions", "x"); },
         "目标角色任务列表 active_missions 格式错误"},

        // Character state: vehicles and mounts.
        {"in_vehicle false and 1",
         [](auto& s) {
             set(s.source.player(), "in_vehicle", false);
             set(s.target.player(), "in_vehicle", 1);
         },
         pass},
        {"source in a vehicle", [](auto& s) { set(s.source.player(), "in_vehicle", true); }, mounted},
        {"target in a vehicle", [](auto& s) { set(s.target.player(), "in_vehicle", true); }, mounted},
        {"mounted creature null", [](auto& s) { set(s.source.player(), "mounted_creature", nullptr); }, mounted},
        {"mount before activity",
         [](auto& s) {
             set(s.source.player(), "mounted_creature", 12);
             set(s.source.player(), "activity", j(R"({"type":"ACT_READ"})"));
         },
         mounted},

        // Character state: activity.
        {"idle activities",
         [](auto& s) {
             set(s.source.player(), "activity", nullptr);
             set(s.target.player(), "activity", j("{}"));
         },
         pass},
        {"activity missing or without object",
         [](auto& s) {
             // Neither an absent activity nor a bare string counts as busy; only an object with a
             // type does, even when that type is a number.
             remove_member(s.source.player(), "activity");
             set(s.target.player(), "activity", "ACT_READ");
         },
         pass},
        {"source reading", [](auto& s) { set(s.source.player(), "activity", j(R"({"type":"ACT_READ"})")); },
         busy},
        {"target activity type a number", [](auto& s) { set(s.target.player(), "activity", j(R"({"type":3})")); },
         busy},
        {"source refused before the target is looked at",
         [](auto& s) {
             set(s.source.player(), "activity", j(R"({"type":"ACT_READ"})"));
             set(s.target.player(), "active_missions", "x");
             set(s.target.player(), "in_vehicle", true);
             // The target now has three faults, a broken mission list, a vehicle and a second
             // save, and each has its own text. Seeing the busy text means the source character
             // was judged before them.
             s.target.documents["extra.sav"] = s.target.character();
         },
         busy},

        // Fresh target world.
        {"second save in the target", [](auto& s) { s.target.documents["a.sav"] = s.target.character(); },
         not_fresh},
        {"second save in a subfolder", [](auto& s) { s.target.documents["sub/b.sav"] = s.target.character(); },
         pass},
        {"upper-case save name only", [](auto& s) { move_save(s.target, "BOB.SAV"); }, not_fresh},
        {"second save in the source", [](auto& s) { s.source.documents["a.sav"] = s.source.character(); }, pass},

        // Read and parse failures pass through with their own text, naming the file.
        {"target save not JSON", [](auto& s) { s.target.raw_files[s.target.save] = "not json"; },
         "reading bob.sav: " + parse_error_of("not json")},
        {"source save read before target save",
         [](auto& s) {
             // Raw text takes the place of the document with the same path. Both saves are
             // unreadable here, and the message names alice.sav because the source is read first.
             s.source.raw_files[s.source.save] = "[";
             s.target.raw_files[s.target.save] = "not json";
         },
         "reading alice.sav: " + parse_error_of("[")},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so one row's changes can't leak into the next.
        FixtureSaveFolder saves;
        c.change(saves);
        // Has to run after the change and before the worlds are opened, or the rules would not see
        // the edited state.
        saves.write();
        std::string outcome;
        try {
            apply_compatibility_rules(saves.open_source(), saves.open_target(), saves.source.save,
                                      saves.target.save);
        } catch (const Error& e) {
            // The full text joins the message with its cause, as in "reading bob.sav: " followed
            // by the parser's own words.
            outcome = e.full_text();
        }
        EXPECT_EQ(outcome, c.expected);
    }
}

TEST(ApplyCompatibilityRules, AMissingWorldFileIsAReadFailure) {
    FixtureSaveFolder saves;
    // Removed before write(), so the file is never created in the target world.
    saves.target.documents.erase("mods.json");
    saves.write();
    try {
        apply_compatibility_rules(saves.open_source(), saves.open_target(), saves.source.save, saves.target.save);
        // Without this the test would pass silently if the rules accepted the world.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // message() leaves the cause out, so the cause is checked separately, and only for being
        // there.
        EXPECT_EQ(e.message(), "reading mods.json");
        EXPECT_NE(e.cause(), nullptr);
    }
}

TEST(CountCharacterSaves, CountsSavFilesDirectlyInTheWorld) {
    // The three counted are a.sav, b.b.sav and g.sav. A folder with either kind of slash, a bare
    // ".sav", an upper-case ending and a further ".bak" each rule a path out.
    const std::vector<RelPath> paths = {"a.sav", "b.b.sav", "sub/c.sav", "sub\\d.sav", ".sav", "E.SAV",
                                        "f.sav.bak", "g.sav"};
    EXPECT_EQ(count_character_saves(paths), 3u);
    EXPECT_EQ(count_character_saves({}), 0u);
}

}  // namespace
}  // namespace corvane
