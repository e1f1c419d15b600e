/*
 * Feeds short JSON lists to the functions that choose which records survive, and compares the
 * compact text of what is left, so the order of the survivors is checked too. The three area
 * filters share one area but differ in the unit and layout of their positions. A record whose
 * position can't be read is kept, whereas a mission reference that can't be read counts as none.
 * The last tests cover follower ids and the comparison of records by id.
 */
#include "migration/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"

namespace corvane {
namespace {

using test_support::j;
JsonArray arr(std::string_view text) { return parse_json(text).as_array(); }
std::string text(const JsonArray& a) { return to_compact(Json(a)); }

// A single overmap tile. In squares it spans x 48 to 71 and y -24 to -1, on every level.
const Area area = {{2, -1}};

TEST(DropRecordsInArea, RemovesOnlyRecordsStandingInTheArea) {
    // Records 1 and 5 stand in opposite corners of the tile and go, level 5 included. Square 72 is
    // already in tile 3, and y 0 is in tile 0.
    const JsonArray npcs = arr(R"([
        {"n":1,"location":[48,-1,0]},
        {"n":2,"location":[72,-1,0]},
        {"n":3,"location":null},
        {"n":4},
        {"n":5,"location":[71,-24,5]},
        {"n":6,"location":[48,0,0]},
        {"n":7,"location":[48,-1]},
        "not a record"])");
    EXPECT_EQ(text(drop_records_in_area(npcs, area)),
              R"([{"n":2,"location":[72,-1,0]},{"n":3,"location":null},{"n":4},)"
              R"({"n":6,"location":[48,0,0]},{"n":7,"location":[48,-1]},"not a record"])");
    EXPECT_EQ(text(drop_records_in_area(npcs, Area{})), text(npcs));
}

TEST(DropCampsInArea, ReadsCampPositionsInOvermapTiles) {
    // These positions are tiles already, so [48,-1,0] is far outside the area, though as squares
    // it would be inside.
    const JsonArray camps = arr(R"([
        {"name":"a","pos":[2,-1,0]},
        {"name":"b","pos":[48,-1,0]},
        {"name":"c","pos":"here"},
        {"name":"d"}])");
    EXPECT_EQ(text(drop_camps_in_area(camps, area)),
              R"([{"name":"b","pos":[48,-1,0]},{"name":"c","pos":"here"},{"name":"d"}])");
}

TEST(DropHordeEntriesInArea, RemovesWholeEntriesOfSixValues) {
    struct Case {
        const char* hordes;
        const char* expected;
    };
    // The first of each six values is the position, in squares: 50 and -20 give tile (2, -1).
    // Removing all six keeps the following entries aligned. The short tail stays even though its
    // position lies in the area.
    const std::vector<Case> cases = {
        {R"([[50,-20,0],{"g":1},[50,-20,0],1,2,3, [0,0,0],{"g":2},[0,0,0],4,5,6])",
         R"([[0,0,0],{"g":2},[0,0,0],4,5,6])"},
        // An entry whose position does not read stays.
        {R"([null,{},null,0,0,0, [48,-1,0],{},null,0,0,0])", R"([null,{},null,0,0,0])"},
        {R"([])", R"([])"},
        // A tail shorter than an entry is kept as it is.
        {R"([[48,-1,0],{},null,0,0,0, [48,-1,0],7])", R"([[48,-1,0],7])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hordes);
        EXPECT_EQ(text(drop_horde_entries_in_area(arr(c.hordes), area)), c.expected);
    }
}

TEST(ReferencesMissions, FindsReferencesAtAnyDepth) {
    struct Case {
        const char* value;
        bool expected;
    };
    // An id of -1 means no mission, but 0 is a real reference.
    const std::vector<Case> cases = {
        {R"({"typeid":"bag","contents":[{"typeid":"note","mission_id":3}]})", true},
        {R"({"typeid":"rock","mission_id":-1})", false},
        {R"({"typeid":"rock"})", false},
        {R"({"typeid":"note","mission_id":2.5})", false},  // unreadable counts as none
        {R"(null)", false},
        {R"([{"missions":[0]}])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(references_missions(j(c.value)), c.expected);
    }
}

TEST(KeepMissionItems, KeepsContainersWholeAndDropsTheRest) {
    // The backpack keeps its rock because of the letter beside it. The broken item has only
    // unreadable references, so it is dropped.
    const JsonArray inv = arr(R"([
        {"typeid":"backpack","contents":[{"typeid":"rock"},{"typeid":"letter","mission_id":5}]},
        {"typeid":"rock"},
        {"typeid":"broken","mission_id":"x","missions":[1.5]},
        {"typeid":"map","mission_id":6}])");
    EXPECT_EQ(text(keep_mission_items(inv)),
              R"([{"typeid":"backpack","contents":[{"typeid":"rock"},{"typeid":"letter","mission_id":5}]},)"
              R"({"typeid":"map","mission_id":6}])");
    EXPECT_EQ(text(keep_mission_items(arr(R"([{"typeid":"rock"},{"typeid":"stick"}])"))), "[]");
}

TEST(RemapFollowers, KeepsOnlyFollowersThatMoved) {
    IdAllocator a;
    a.character_ids = {{1, 10}, {3, 30}, {8, 80}};
    // 3 and 8 are in the map and become 30 and 80, in list order. 4 is unmapped, and "x" and 4.0
    // are no integer ids, so they are dropped.
    EXPECT_EQ(text(remap_followers(arr(R"([3,"x",4.0,8,4])"), a)), "[30,80]");
    EXPECT_EQ(text(remap_followers(arr(R"([4,5,null])"), a)), "[]");
    EXPECT_EQ(a.next_npc_id, 1);  // no new number taken
}

TEST(ContainsSameId, ComparesIdsStructurally) {
    struct Case {
        const char* list;
        const char* value;
        bool expected;
    };
    // An absent id is read as null, so two records without one match each other. 1 and 1.0 differ,
    // and an empty list matches nothing, not even null.
    const std::vector<Case> cases = {
        {R"([{"id":"f0"},{"id":"f1","name":"a"}])", R"({"id":"f1"})", true},
        {R"([{"id":1}])", R"({"id":1.0})", false},
        {R"([{"id":1}])", R"({"id":1})", true},
        {R"([{"name":"a"}])", R"({"name":"b"})", true},  // both lack "id"
        {R"([5])", R"("x")", true},                      // non-objects count as null
        {R"([{"id":null}])", R"({"id":"f"})", false},
        {R"([])", R"({})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.value);
        EXPECT_EQ(contains_same_id(arr(c.list), j(c.value)), c.expected);
    }
}

}  // namespace
}  // namespace corvane
