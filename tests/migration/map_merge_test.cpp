/*
 * Tests how merge_map_files() moves gathered source submaps into the target world's map files
 * under three switches: base terrain, vehicles and monsters. Each test builds a MergeWorlds, edits
 * its in-memory saves, calls write() to put both worlds on disk and open the target, then merge().
 * That order matters: an edit to the saves made after write() no longer reaches the merge. Results
 * are judged by what written() reads back through the target, by the report's counts, and, where
 * nothing may be written, by an empty overlay.
 */
#include "migration/map_merge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/fixture_worlds.h"
#include "support/json.h"
#include "support/moved_worlds.h"

namespace corvane {
namespace {

using test_support::FixtureSaveFolder;
using test_support::source_player_id;
using test_support::source_player_square;
using test_support::target_player_id;
using test_support::target_player_square;

using test_support::j;

// The default fixture worlds moved by (10, 15) overmap tiles: the source map
// file of tile (2, 2, 0) lands on the target's of tile (12, 17, 0), whose
// first submap sits at submap coordinates (24, 34, 0).
struct MergeWorlds : test_support::MovedWorlds {
    // A test that leaves these untouched merges with everything off, which must be a merge that
    // does nothing.
    EffectiveSwitches switches;
    IdAllocator allocator;
    MigrationReport report;

    MergeWorlds() {
        // One submap of each side with content of its own in every member.
        Json& source = saves.source.map_file(2, 2, 0).as_array()[0];
        source.as_object()["items"] = j(R"([{"typeid":"rock","uid":12}])");
        // The location lies in the submap it is stored in: a submap is 12 squares wide, and 50 = 4
        // * 12 + 2 puts it in submap 4 on both axes.
        source.as_object()["vehicles"] = j(R"([{"uid":40,"parts":[],"location":[50,50,0]}])");
        source.as_object()["spawns"] = j(R"([["mon_zombie",1,3,4,-1,5]])");
        Json& own = saves.target.map_file(12, 17, 0).as_array()[0];
        own.as_object()["items"] = j(R"([{"typeid":"log","uid":99}])");
        own.as_object()["vehicles"] = j(R"([{"name":"target car"}])");
        own.as_object()["spawns"] = j(R"([["mon_target",1,0,0,-1,-1]])");
    }

    // Gathers the given source map files, writes both worlds and sets up the
    // allocator as the driver has it after the missions merged (mission 5
    // became 50).
    void write(std::vector<Point3> tiles = {{2, 2, 0}}) {
        // Only the tiles listed here are gathered, so a source map file that is not in the list
        // takes no part in the merge. An empty list stands for a source without map files.
        for (const Point3& t : tiles) gathering.map_files[t] = saves.source.map_file(t.x, t.y, t.z);
        write_and_open_target();
        allocator = build_id_allocator(saves.target.master(), source_player_id, target_player_id);
        // Set after build_id_allocator(), whose result replaces the whole allocator. Mission 5 is
        // the only one with a new number, so a reference to any other mission, such as 6 in the
        // failure tests, has no mapping and must fail.
        allocator.mission_uids = {{5, 50}};
    }
    void merge() {
        merge_map_files(saves.source.character(), gathering, switches, offsets, allocator, target, report);
    }
    // Reads through the same target object that merge() changes, so a call before the merge gives
    // the old content and a call after it the merged one. It returns a value: keep it in a named
    // variable before taking a reference into its array.
    Json written(std::int64_t x, std::int64_t y) { return read_world_json(target, map_file_path(x, y, 0)); }
};

// Runs all eight switch combinations. Base terrain decides the submap's own content, such as
// terrain and items, while vehicles and spawns each follow their own switch, even when base
// terrain comes from the other world.
TEST(MergeMapFiles, SwitchesDecideWhereEachSubmapMemberComesFrom) {
    // Source and target versions of the one submap at (24, 34, 0).
    const Json source_terrain = j(R"([["t_dirt",144]])");
    const Json target_terrain = j(R"([["t_grass",144]])");
    const Json source_items = j(R"([{"typeid":"rock","uid":500}])");  // renumbered from the target's counter
    const Json target_items = j(R"([{"typeid":"log","uid":99}])");
    // The move of (10, 15) tiles is worked out at 24 squares a tile: 50 + 240 = 290 and 50 + 360 =
    // 410. The uid 40 becomes 30, from a different counter than the items' 500, and tracking_on
    // and om_id are added by the merge.
    const Json source_vehicles =
        j(R"([{"uid":30,"parts":[],"location":[290,410,0],"tracking_on":false,"om_id":-1}])");
    const Json target_vehicles = j(R"([{"name":"target car"}])");
    // The last value of a spawn is its mission, rewritten from 5 to 50; the -1 before it and the
    // position 3,4 stay as they are.
    const Json source_spawns = j(R"([["mon_zombie",1,3,4,-1,50]])");
    const Json target_spawns = j(R"([["mon_target",1,0,0,-1,-1]])");

    for (int bits = 0; bits < 8; ++bits) {
        // Each bit is one switch. For example, bits = 5 turns on base terrain and monsters, so the
        // merged submap has the source's terrain, items and spawns but keeps the target's car.
        const EffectiveSwitches switches{
            .base_terrain = (bits & 1) != 0, .vehicles = (bits & 2) != 0, .monsters = (bits & 4) != 0};
        SCOPED_TRACE(::testing::Message() << "base terrain " << switches.base_terrain << ", vehicles "
                                          << switches.vehicles << ", monsters " << switches.monsters);
        MergeWorlds w;
        w.switches = switches;
        w.write();
        const Json before = w.written(12, 17);
        w.merge();
        const Json after = w.written(12, 17);
        // With every switch off, the file must not merely be rewritten with equal content: the
        // empty overlay shows that no write took place.
        if (bits == 0) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(w.report.maps, 0u);
            EXPECT_TRUE(w.target.overlay().empty());
            continue;
        }
        // The count is of files, not submaps: the four submaps of this file add one.
        EXPECT_EQ(w.report.maps, 1u);
        EXPECT_EQ(w.report.vehicles, switches.vehicles ? 1u : 0u);
        // Fatal on purpose of the indexing below, which would run past the end of a shorter array.
        ASSERT_EQ(after.as_array().size(), 4u);
        const Json& merged = after.as_array()[0];
        EXPECT_EQ(member(merged, "coordinates"), j("[24,34,0]"));
        EXPECT_EQ(member(merged, "terrain"), switches.base_terrain ? source_terrain : target_terrain);
        EXPECT_EQ(member(merged, "items"), switches.base_terrain ? source_items : target_items);
        EXPECT_EQ(member(merged, "vehicles"), switches.vehicles ? source_vehicles : target_vehicles);
        EXPECT_EQ(member(merged, "spawns"), switches.monsters ? source_spawns : target_spawns);
        // The other three submaps of the file: the source's with base terrain,
        // else the target's; their places in the file stay.
        for (std::size_t i = 1; i < 4; ++i) {
            const Json& other = after.as_array()[i];
            EXPECT_EQ(member(other, "coordinates"), member(before.as_array()[i], "coordinates"));
            EXPECT_EQ(member(other, "terrain"), switches.base_terrain ? source_terrain : target_terrain);
        }
    }
}

// Base terrain is on throughout. A moved submap replaces the target submap with the same
// coordinates wherever it sits in the array, and is added when there is none; entries at other
// coordinates survive.
TEST(MergeMapFiles, TargetFilesMissingBrokenOrFullerKeepWhatNoSubmapLandsOn) {
    const Json outside = j(R"({"coordinates":[100,100,0],"terrain":"kept"})");
    struct Case {
        const char* name;
        std::function<void(FixtureSaveFolder&)> change;
        std::size_t moved_from;  // index of the first moved submap in the written file
    };
    const std::vector<Case> cases = {
        {"file missing", [](FixtureSaveFolder& s) { s.target.documents.erase(map_file_path(12, 17, 0)); }, 0},
        {"file holds an object", [](FixtureSaveFolder& s) { s.target.map_file(12, 17, 0) = j(R"({"a":1})"); },
         0},
        {"file holds another submap first",
         [&](FixtureSaveFolder& s) {
             JsonArray& submaps = s.target.map_file(12, 17, 0).as_array();
             // Put in front of the target's four submaps, this one shifts them to indexes 1 to 4.
             // The merged file must then have five entries with this one still first, which shows
             // that places are matched by coordinates and not by index.
             submaps.insert(submaps.begin(), outside);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeWorlds w;
        w.switches.base_terrain = true;
        c.change(w.saves);
        w.write();
        w.merge();
        const Json after_file = w.written(12, 17);
        const JsonArray& after = after_file.as_array();
        ASSERT_EQ(after.size(), c.moved_from + 4);
        if (c.moved_from == 1) {
            EXPECT_EQ(after[0], outside);
        }
        // The order within a file is x first, then y: tile (12, 17) covers x 24 to 25 and y 34 to
        // 35.
        const std::vector<const char*> coordinates = {"[24,34,0]", "[25,34,0]", "[24,35,0]", "[25,35,0]"};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(member(after[c.moved_from + i], "coordinates"), j(coordinates[i]));
            EXPECT_EQ(member(after[c.moved_from + i], "terrain"), j(R"([["t_dirt",144]])"));
        }
    }
}

// With only vehicles on, the source's terrain must not slip in where the target has no submap. A
// blank one is made from the source character and the target coordinates, and the vehicles are put
// on it.
TEST(MergeMapFiles, WithoutBaseTerrainASubmapTheTargetLacksStartsBlank) {
    MergeWorlds w;
    w.switches.vehicles = true;
    w.saves.target.documents.erase(map_file_path(12, 17, 0));
    w.write();
    w.merge();
    const Json after_file = w.written(12, 17);
    const JsonArray& after = after_file.as_array();
    ASSERT_EQ(after.size(), 4u);
    Json expected = blank_submap(w.saves.source.character(), Point3{24, 34, 0}, 0);
    set_member(expected, "vehicles",
               j(R"([{"uid":30,"parts":[],"location":[290,410,0],"tracking_on":false,"om_id":-1}])"));
    // The source submap has a spawn, but monsters are off, so the list is empty instead of holding
    // that spawn.
    set_member(expected, "spawns", JsonArray{});
    EXPECT_EQ(after[0], expected);
    // A submap without vehicles of its own is still created: all four places of the file are
    // filled, the last one at (25, 35).
    Json plain = blank_submap(w.saves.source.character(), Point3{25, 35, 0}, 0);
    set_member(plain, "vehicles", JsonArray{});
    set_member(plain, "spawns", JsonArray{});
    EXPECT_EQ(after[3], plain);
}

TEST(MergeMapFiles, CountsFilesAndReadsNothingWithEverySwitchOff) {
    MergeWorlds w;
    w.switches.monsters = true;
    // Two files give a count of 2. Tile (1, 3) moves to (11, 18), whose first submap is at twice
    // that, (22, 36).
    w.write({{2, 2, 0}, {1, 3, 0}});
    w.merge();
    EXPECT_EQ(w.report.maps, 2u);
    EXPECT_EQ(w.report.vehicles, 0u);
    EXPECT_EQ(member(w.written(11, 18).as_array()[0], "coordinates"), j("[22,36,0]"));

    // A target map file that cannot be parsed shows that nothing is read.
    MergeWorlds off;
    off.saves.target.raw_files[map_file_path(12, 17, 0)] = "{broken";
    // A source map file is gathered here too, so the zero count below comes from the switches and
    // not from a lack of input.
    off.write();
    off.merge();
    EXPECT_EQ(off.report.maps, 0u);
    EXPECT_TRUE(off.target.overlay().empty());
}

// Each case plants one fault and expects its exact error text, with no file counted, nothing in
// the overlay and no archive marked dirty.
TEST(MergeMapFiles, FailuresEndTheMergeWithoutWritingTheFileAtHand) {
    struct Case {
        const char* name;
        EffectiveSwitches switches;
        std::function<void(MergeWorlds&)> change;
        std::string error;  // empty: the error of reading the target file
    };
    // Picks the last submap of the file, so three submaps have already been merged in memory when
    // the fault is met. None of that work may reach the target.
    auto source_submap = [](MergeWorlds& w) -> JsonObject& {
        return w.saves.source.map_file(2, 2, 0).as_array()[3].as_object();
    };
    const std::vector<Case> cases = {
        {"base terrain with no map file gathered",
         {.base_terrain = true},
         [](MergeWorlds& w) { w.saves.source.documents.erase(map_file_path(2, 2, 0)); },
         "来源基地没有可读取的地图数据"},
        {"submap without coordinates",
         {.vehicles = true},
         [&](MergeWorlds& w) { source_submap(w).erase("coordinates"); },
         "unsupported coordinate encoding"},
        {"submap coordinates of two values",
         {.monsters = true},
         [&](MergeWorlds& w) { source_submap(w)["coordinates"] = j("[1,2]"); },
         "expected 3D coordinate"},
        {"target map file unreadable",
         {.vehicles = true},
         [](MergeWorlds& w) { w.saves.target.raw_files[map_file_path(12, 17, 0)] = "[{"; },
         ""},
        {"vehicle that cannot be remapped",
         {.vehicles = true},
         [&](MergeWorlds& w) { source_submap(w)["vehicles"] = j(R"([{"uid":9}])"); },
         "发现无法识别的 UID 对象，拒绝猜测其类型"},
        {"submap content that cannot be remapped",
         {.base_terrain = true},
         [&](MergeWorlds& w) { source_submap(w)["items"] = j(R"([{"uid":9}])"); },
         "发现无法识别的 UID 对象，拒绝猜测其类型"},
        {"spawn of a mission that did not move",
         {.monsters = true},
         [&](MergeWorlds& w) { source_submap(w)["spawns"] = j(R"([["mon",1,0,0,-1,6]])"); },
         "复制内容引用了未迁移任务 UID=6"},
        {"spawn with a malformed mission",
         {.monsters = true},
         [&](MergeWorlds& w) { source_submap(w)["spawns"] = j(R"([["mon",1,0,0,-1,"x"]])"); },
         "任务 UID 格式错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeWorlds w;
        w.switches = c.switches;
        c.change(w);
        // The first case erased the source file, so there is no tile to gather for it; the others
        // gather (2, 2).
        w.write(w.saves.source.documents.contains(map_file_path(2, 2, 0)) ? std::vector<Point3>{{2, 2, 0}}
                                                                          : std::vector<Point3>{});
        std::string expected = c.error;
        // The text for an unreadable target file is taken from reading that file directly, before
        // the merge, so this test does not fix the parser's wording. The assertion after it stops
        // a read that unexpectedly succeeds from leaving an empty expectation.
        if (expected.empty()) {
            try {
                read_world_json(w.target, map_file_path(12, 17, 0));
            } catch (const Error& e) {
                expected = e.full_text();
            }
            ASSERT_FALSE(expected.empty());
        }
        try {
            w.merge();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.full_text(), expected);
        }
        EXPECT_EQ(w.report.maps, 0u);
        EXPECT_TRUE(w.target.overlay().empty());
        for (const auto& [path, archive] : w.target.archives()) EXPECT_FALSE(archive.dirty) << path.text();
    }
}

TEST(MergeMapFiles, TheFirstFailureInFileAndSubmapOrderIsTheOneReported) {
    // Files are merged in tile order, (1, 3) before (2, 2), and each file's
    // submaps in order; a submap's vehicles are renumbered before its spawns
    // are rewritten and before its own content is renumbered.
    auto submap = [](MergeWorlds& w, std::int64_t x, std::int64_t y, std::size_t i) -> JsonObject& {
        return w.saves.source.map_file(x, y, 0).as_array()[i].as_object();
    };
    // An object with a uid and nothing that tells its kind. Its error says that an unrecognised
    // UID object was found and its type will not be guessed; the one for mission 6 says that
    // copied content refers to a mission that was not migrated. Where a case plants two faults,
    // the differing texts tell which was met first.
    const Json unknown_uid = j(R"([{"uid":9}])");
    struct Case {
        const char* name;
        std::function<void(MergeWorlds&)> change;
        std::string error;
        // Files finished before the failure stay counted: a fault in (2, 2) leaves 1, as (1, 3)
        // was already written, and a fault in (1, 3) leaves 0.
        std::size_t written;  // files written before the failure
    };
    const std::vector<Case> cases = {
        {"an earlier file's last submap before a later file's first",
         [&](MergeWorlds& w) {
             submap(w, 1, 3, 3)["items"] = unknown_uid;
             submap(w, 2, 2, 0).erase("coordinates");
         },
         "发现无法识别的 UID 对象，拒绝猜测其类型", 0},
        {"a later file after the earlier one is written",
         [&](MergeWorlds& w) { submap(w, 2, 2, 0).erase("coordinates"); }, "unsupported coordinate encoding", 1},
        {"an earlier submap's content before a later submap's coordinates",
         [&](MergeWorlds& w) {
             submap(w, 1, 3, 1)["items"] = unknown_uid;
             submap(w, 1, 3, 2)["coordinates"] = j("[1,2]");
         },
         "发现无法识别的 UID 对象，拒绝猜测其类型", 0},
        {"a submap's vehicles before its spawns",
         [&](MergeWorlds& w) {
             submap(w, 1, 3, 0)["spawns"] = j(R"([["mon",1,0,0,-1,6]])");
             submap(w, 1, 3, 0)["vehicles"] = unknown_uid;
         },
         "发现无法识别的 UID 对象，拒绝猜测其类型", 0},
        {"an earlier vehicle's numbers before a later vehicle's mission",
         [&](MergeWorlds& w) {
             submap(w, 1, 3, 0)["vehicles"] =
                 j(R"([{"uid":9},{"uid":41,"parts":[],"location":[51,50,0],"mission_id":6}])");
         },
         "发现无法识别的 UID 对象，拒绝猜测其类型", 0},
        {"a vehicle's mission before the submap's content",
         [&](MergeWorlds& w) {
             submap(w, 1, 3, 0)["vehicles"] = j(R"([{"uid":41,"parts":[],"location":[51,50,0],"mission_id":6}])");
             submap(w, 1, 3, 0)["items"] = unknown_uid;
         },
         "复制内容引用了未迁移任务 UID=6", 0},
        {"a submap's spawns before its content",
         [&](MergeWorlds& w) {
             submap(w, 1, 3, 0)["spawns"] = j(R"([["mon",1,0,0,-1,6]])");
             submap(w, 1, 3, 0)["items"] = unknown_uid;
         },
         "复制内容引用了未迁移任务 UID=6", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeWorlds w;
        // All three switches are on so that every step runs and the order between the steps can
        // show.
        w.switches = {.base_terrain = true, .vehicles = true, .monsters = true};
        c.change(w);
        // The tiles are listed against the expected order, so merging them as listed would report
        // the wrong error in the first case and the wrong count in the second.
        w.write({{2, 2, 0}, {1, 3, 0}});
        try {
            w.merge();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.full_text(), c.error);
        }
        EXPECT_EQ(w.report.maps, c.written);
    }
}

// Covers duplicate coordinates in a source file, with base terrain and with vehicles alone. The
// later submap's vehicles replace the earlier one's instead of being added to them.
TEST(MergeMapFiles, TwoSourceSubmapsOfOnePlaceLandOneOnTheOther) {
    // The second submap of the source file claims the first one's place: it
    // lands on what the first left there, and the second's own place keeps
    // the target's submap.
    for (const bool base_terrain : {true, false}) {
        SCOPED_TRACE(base_terrain ? "base terrain" : "vehicles only");
        MergeWorlds w;
        w.switches = {.base_terrain = base_terrain, .vehicles = true};
        JsonArray& source = w.saves.source.map_file(2, 2, 0).as_array();
        source[1].as_object()["coordinates"] = source[0].as_object()["coordinates"];
        source[1].as_object()["terrain"] = j(R"([["t_second",144]])");
        source[1].as_object()["vehicles"] = j(R"([{"uid":41,"parts":[],"location":[51,50,0]}])");
        w.write();
        const Json before = w.written(12, 17);
        w.merge();
        const Json after_file = w.written(12, 17);
        const JsonArray& after = after_file.as_array();
        ASSERT_EQ(after.size(), 4u);
        EXPECT_EQ(member(after[0], "coordinates"), j("[24,34,0]"));
        EXPECT_EQ(member(after[0], "terrain"), base_terrain ? j(R"([["t_second",144]])") : j(R"([["t_grass",144]])"));
        // Both vehicles were renumbered, the first's then the second's; the
        // second's stays.
        EXPECT_EQ(member(after[0], "vehicles"),
                  j(R"([{"uid":31,"parts":[],"location":[291,410,0],"tracking_on":false,"om_id":-1}])"));
        // Counts vehicles renumbered, not vehicles left in the file: the first took uid 30 and was
        // then replaced by the one with 31.
        EXPECT_EQ(w.report.vehicles, 2u);
        // No source submap claims (25, 34) any more, so the target's submap there is unchanged
        // even with base terrain on.
        EXPECT_EQ(after[1], before.as_array()[1]);
    }
}

}  // namespace
}  // namespace corvane
