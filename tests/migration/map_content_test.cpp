/*
 * Checks the steps that move map content into the target world's overmaps: load_map_content reads
 * both sides into a MapContentState, later steps change only that state, and write_target_overmaps
 * finally hands it to the storage. Each step is tried alone on a small state, then all run
 * together over fixture worlds whose 3 x 3 block moves by (10, 15) tiles. The order matters, since
 * clearing the destination has to come before NPCs and hordes are placed in it. The failure table
 * also checks that no step leaves a pending write behind.
 */
#include "migration/map_content.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/fixture_worlds.h"
#include "support/system.h"
#include "support/json.h"
#include "support/moved_worlds.h"

namespace corvane {
namespace {

using test_support::error_of;

using test_support::FixtureSaveFolder;
using test_support::FixtureWorld;
using test_support::source_player_square;
using test_support::target_player_square;
using test_support::make_overmap;

using test_support::j;

// The default fixture worlds, laid onto each other: the source area is the
// 3 x 3 block around overmap tile (2, 2), moved by (10, 15) onto the block
// around (12, 17); all of it lies in the overmap "o.0.0" on both sides.
struct MapWorlds : test_support::MovedWorlds {
    MapWorlds() { add_area_block(gathering.area, 2, 2); }

    // Takes the source overmaps into the gathering as the gathering would,
    // writes both worlds and opens the target.
    void write() {
        // Overmaps are copied from the fixture at this moment, so a test has to finish its edits
        // to saves.source before calling write(); later ones would not reach the gathering.
        for (const auto& [path, value] : saves.source.documents) {
            if (path.text().starts_with("o.")) gathering.overmaps.emplace(path, value);
        }
        write_and_open_target();
    }
    MapContentState load() { return load_map_content(gathering, target, offsets); }
};

// Returned by value, so a test compares against a copy and cannot change the fixture through it.
Json source_overmap_doc(MapWorlds& w) { return w.saves.source.overmap_of_tile(2, 2); }

// A layer of `base` with `marked` at one tile index.
Json layer_with(std::string_view base, std::size_t index, std::string_view marked) {
    // Starts from the full list of tiles and encodes at the end, so the expected layer has the
    // same run-length form that the code under test produces.
    std::vector<Json> tiles(overmap_layer_tiles, Json(base));
    tiles[index] = Json(marked);
    return encode_overmap_layer(tiles);
}

// Only an overmap that an intact target world does not hold is one the game
// has not generated yet; any other failure to read it says what it is and
// names the file. The destination of the fixture worlds lies in "o.0.0".
TEST(LoadMapContent, OnlyAnOvermapMissingFromAnIntactWorldIsNotGenerated) {
    // Names tile (11, 16), the first column of the destination block, which spans x 11 to 13 and y
    // 16 to 18.
    const std::string not_generated = "目标任务地点大地图 (11,16) 尚未生成，请先在目标世界探索对应范围后重试";
    // System texts come from a helper because their wording differs between platforms.
    const std::string no_such_file = test_support::system_error_text(test_support::SystemError::no_such_file);
    // What reading a file says once its world folder is gone.
    const std::string no_world = test_support::system_error_text(test_support::SystemError::no_such_folder);
    const std::string archive = test_support::native_separators("overmaps/o.0.0.zzip");
    // Moves the folder away while the storage stays open, so the storage's index still describes
    // files that can no longer be reached.
    const auto rename_world = [](MapWorlds& w) {
        std::filesystem::rename(w.saves.target_path(), w.saves.dir / "renamed");
    };
    struct Case {
        const char* name;
        // Changes the target world before it is written, then on disk after
        // its storage was opened (a dictionary is read when the storage is
        // opened, so that case opens it again).
        std::function<void(FixtureWorld&)> before;
        std::function<void(MapWorlds&)> after_opening;
        std::string expected;  // the full error text; "" when the overmap reads
    };
    const auto loose = [](FixtureWorld& t) { t.archive_overmaps = false; };
    // Removed before the world is written, so the storage does not know the overmap at all. This
    // is the only way in the table to the "not generated" message, and only as long as the world
    // folder exists.
    const auto without = [](FixtureWorld& t) { t.documents.erase("o.0.0"); };
    const auto unchanged = [](MapWorlds&) {};
    const Case cases[] = {
        {"there", [](FixtureWorld&) {}, unchanged, ""},
        {"never generated", without, unchanged, not_generated + ": reading o.0.0: " + no_such_file},
        {"damaged dictionary", [](FixtureWorld&) {},
         [](MapWorlds& w) {
             test_support::write_test_file(w.saves.target_path() / "overmaps.dict", "damaged");
             w.target = w.saves.open_target();
         },
         "damaged dictionary overmaps.dict"},
        {"world renamed", [](FixtureWorld&) {}, rename_world, "reading " + archive + ": " + no_world},
        {"world renamed, overmaps loose", loose, rename_world, "reading o.0.0: " + no_world},
        {"world renamed, overmap never generated", without, rename_world, "reading o.0.0: " + no_world},
        {"world replaced by one without the overmap", [](FixtureWorld&) {},
         [=](MapWorlds& w) {
             // The path exists again, but the open storage still looks for o.0.0 in the archive of
             // the old world. The result must be a read error; calling it not generated would send
             // the user to explore a place that was there.
             rename_world(w);
             test_support::write_test_file(w.saves.target_path() / "o.1.1", "{}");
         },
         "reading " + archive + ": " + no_world},
        {"unreadable", loose,
         [](MapWorlds& w) { test_support::write_test_file(w.saves.target_path() / "o.0.0", "{broken"); },
         "reading o.0.0: " + test_support::parse_error_of("{broken")},
        {"a folder", without,
         [](MapWorlds& w) { std::filesystem::create_directories(w.saves.target_path() / "o.0.0"); },
         "reading o.0.0: " + test_support::system_error_text(test_support::SystemError::is_a_folder)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapWorlds w;
        c.before(w.saves.target);
        w.write();
        // Runs between opening and loading, so the change on disk happens behind the storage's
        // back, except in the dictionary case, which opens it again.
        c.after_opening(w);
        EXPECT_EQ(error_of([&] { w.load(); }), c.expected);
    }
}

TEST(LoadMapContent, ShiftsTheAreaAndLoadsBothSidesWithoutWriting) {
    MapWorlds w;
    w.write();
    const MapContentState state = w.load();
    Area expected;
    // The source block around (2, 2) moved by (10, 15) is centred on (12, 17).
    add_area_block(expected, 12, 17);
    EXPECT_EQ(state.destination, expected);
    ASSERT_EQ(state.source_overmaps.size(), 1u);
    EXPECT_EQ(state.source_overmaps.at("o.0.0"), source_overmap_doc(w));
    ASSERT_EQ(state.target_overmaps.size(), 1u);
    EXPECT_EQ(state.target_overmaps.at("o.0.0"), w.saves.target.overmap_of_tile(12, 17));
    // Loading does not look for hordes; the list is filled by collect_source_hordes, which depends
    // on the monster switch.
    EXPECT_TRUE(state.hordes.empty());
    EXPECT_TRUE(w.target.overlay().empty());
    for (const auto& [path, archive] : w.target.archives()) EXPECT_FALSE(archive.dirty) << path.text();
}

TEST(LoadMapContent, AnAreaAcrossOvermapsLoadsEachOvermapOnce) {
    MapWorlds w;
    // Columns around (0, 0) lie in four source overmaps; moved by (10, 15)
    // they all lie in the target's "o.0.0".
    w.gathering.area.clear();
    add_area_block(w.gathering.area, 0, 0);
    // The block around (0, 0) has columns from -1 to 1, so it touches the overmaps on both sides
    // of each axis. They have to exist in the source, or loading would refuse.
    for (const char* name : {"o.-1.-1", "o.-1.0", "o.0.-1"})
        w.saves.source.documents[name] = make_overmap("field");
    w.write();
    const MapContentState state = w.load();
    std::vector<std::string> names;
    for (const auto& [path, overmap] : state.source_overmaps) names.push_back(path.text());
    EXPECT_EQ(names, (std::vector<std::string>{"o.-1.-1", "o.-1.0", "o.0.-1", "o.0.0"}));
    // Moved, the columns run from 9 to 11 and from 14 to 16, all inside the first 180 tiles of
    // each axis.
    EXPECT_EQ(state.target_overmaps.size(), 1u);
}

TEST(CollectSourceHordes, TakesTheEntriesStandingInTheSourceArea) {
    struct Case {
        const char* name;
        bool monsters;
        const char* horde_map;
        std::string error;
        std::vector<std::int64_t> kept;  // value 3 of each collected entry
    };
    // The area covers squares 24 to 95 on both axes. Entry 1 is in tile (2, 2), entry 2 is
    // outside, and entry 3 has no position and is skipped without an error. Entry 4 is at the
    // corner, one level down, which makes no difference because the area has no levels.
    const char* mixed = R"([[50,50,0],{},null,1,0,0, [0,0,0],{},null,2,0,0, null,{},null,3,0,0,
                            [95,24,-1],{},[0,0,0],4,0,0])";
    const std::vector<Case> cases = {
        {"inside, outside, unreadable, corner", true, mixed, "", {1, 4}},
        {"switch off reads nothing", false, "[1,2,3,4,5,6,7]", "", {}},
        {"seven values", true, "[1,2,3,4,5,6,7]", "unknown horde format", {}},
        {"no horde_map", true, "null", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MissionGathering gathering;
        add_area_block(gathering.area, 2, 2);
        MapContentState state;
        Json overmap = make_overmap("field");
        overmap.as_object()["horde_map"] = j(c.horde_map);
        state.source_overmaps["o.0.0"] = overmap;
        // The switches are off by default, so each row turns on at most the monsters. With them
        // off the malformed list of seven values is not looked at, and with them on it is an
        // error, not a short entry.
        EffectiveSwitches switches;
        switches.monsters = c.monsters;
        EXPECT_EQ(error_of([&] { collect_source_hordes(state, gathering, switches); }), c.error);
        std::vector<std::int64_t> kept;
        for (const HordeEntry& entry : state.hordes) kept.push_back(entry[3].as_int64());
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(CopyOvermapTerrain, CopiesEveryLevelOfAColumnAtItsPlaceInTheOvermap) {
    struct Case {
        TileColumn column;
        std::int64_t dx, dy;
        const char* source_path;
        const char* target_path;
        std::size_t source_index, target_index;
    };
    // The index is y * 180 + x within the overmap. Column 179 moved by one crosses into o.1.0 at
    // index 0. Column (-1, -1) is the last tile of o.-1.-1, at (179, 179). Column (2, 2) goes from
    // index 362 to 17 * 180 + 12 = 3072.
    const std::vector<Case> cases = {
        {{179, 0}, 1, 0, "o.0.0", "o.1.0", 179, 0},
        {{-1, -1}, 0, 0, "o.-1.-1", "o.-1.-1", 179 * 180 + 179, 179 * 180 + 179},
        {{2, 2}, 10, 15, "o.0.0", "o.0.0", 2 * 180 + 2, 17 * 180 + 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source_path + std::string(" -> ") + c.target_path);
        MissionGathering gathering;
        gathering.area = {c.column};
        MigrationOffsets offsets;
        offsets.dx = c.dx;
        offsets.dy = c.dy;
        MapContentState state;
        Json source = make_overmap("field");
        JsonArray& layers = source.as_object()["layers"].as_array();
        for (std::size_t level = 0; level < layers.size(); ++level) {
            // Each level gets its own terrain name, so a level copied to the wrong height would be
            // noticed.
            layers[level] = layer_with("field", c.source_index, "house_" + std::to_string(level));
        }
        state.source_overmaps[c.source_path] = source;
        state.target_overmaps[c.target_path] = make_overmap("forest");

        copy_overmap_terrain(state, gathering, offsets, EffectiveSwitches{.base_terrain = true});

        // The source overmap must come through untouched, as it is only read.
        EXPECT_EQ(state.source_overmaps.at(c.source_path), source);
        const JsonArray& target_layers = member(state.target_overmaps.at(c.target_path), "layers").as_array();
        ASSERT_EQ(target_layers.size(), layers.size());
        for (std::size_t level = 0; level < target_layers.size(); ++level) {
            // Compares the entire layer, so a neighbouring tile that was overwritten by mistake
            // fails the test too.
            EXPECT_EQ(target_layers[level],
                      layer_with("forest", c.target_index, "house_" + std::to_string(level)))
                << "level " << level;
        }
    }
}

TEST(ClearDestination, RemovesWhatEachSwitchReplaces) {
    // Destination: the block around tile (12, 17), squares 264..335 x 384..455.
    const Json overmap = j(R"({
        "npcs":[{"n":"in","location":[300,420,0]},{"n":"out","location":[0,0,0]},{"n":"nowhere"}],
        "camps":[],
        "horde_map":[[300,420,0],{},null,"in",0,0, [600,420,0],{},null,"out",0,0],
        "map_data":[{"x":1}]})");
    struct Case {
        EffectiveSwitches switches;
        const char* npcs;
        const char* horde_map;
        const char* map_data;
    };
    const char* all_npcs =
        R"([{"n":"in","location":[300,420,0]},{"n":"out","location":[0,0,0]},{"n":"nowhere"}])";
    // The NPC without a location stays: only one known to stand in the destination is removed.
    const char* kept_npcs = R"([{"n":"out","location":[0,0,0]},{"n":"nowhere"}])";
    const char* all_hordes = R"([[300,420,0],{},null,"in",0,0,[600,420,0],{},null,"out",0,0])";
    const char* kept_hordes = R"([[600,420,0],{},null,"out",0,0])";
    // NPCs go with the NPC switch, hordes with the monster switch and map_data with the base
    // terrain. No switch clears what belongs to another, and with none set the overmap is left as
    // it was.
    const std::vector<Case> cases = {
        {{}, all_npcs, all_hordes, R"([{"x":1}])"},
        {{.npcs = true}, kept_npcs, all_hordes, R"([{"x":1}])"},
        {{.monsters = true}, all_npcs, kept_hordes, R"([{"x":1}])"},
        {{.base_terrain = true}, all_npcs, all_hordes, "[]"},
        {{.base_terrain = true, .vehicles = true, .npcs = true, .monsters = true},
         kept_npcs,
         kept_hordes,
         "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.npcs + std::string(" ") + c.horde_map + " " + c.map_data);
        MapContentState state;
        add_area_block(state.destination, 12, 17);
        // Clearing needs just the destination columns and the cached target overmaps, so neither a
        // gathering nor a storage is set up.
        state.target_overmaps["o.0.0"] = overmap;
        clear_destination(state, c.switches);
        const Json& result = state.target_overmaps.at("o.0.0");
        EXPECT_EQ(member(result, "npcs"), j(c.npcs));
        EXPECT_EQ(member(result, "horde_map"), j(c.horde_map));
        EXPECT_EQ(member(result, "map_data"), j(c.map_data));
    }
}

TEST(ClearDestination, EdgeCases) {
    struct Case {
        const char* name;
        const char* overmap;
        EffectiveSwitches switches;
        const char* expected;  // the overmap afterwards
    };
    // With the NPC switch on, an absent "npcs" member is written as an empty array. The overmap
    // "[1]" passes because vehicles alone clear nothing in it; with NPCs on, such an overmap is
    // refused, as the failure table further down shows.
    const std::vector<Case> cases = {
        {"overmap without npcs gains them", R"({"layers":[]})", {.npcs = true}, R"({"layers":[],"npcs":[]})"},
        {"target horde_map ignored with monsters off",
         R"({"horde_map":[1,2,3,4,5,6,7]})",
         {.npcs = true},
         R"({"horde_map":[1,2,3,4,5,6,7],"npcs":[]})"},
        {"overmap not an object, nothing to clear", "[1]", {.vehicles = true}, "[1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapContentState state;
        add_area_block(state.destination, 12, 17);
        state.target_overmaps["o.0.0"] = j(c.overmap);
        clear_destination(state, c.switches);
        EXPECT_EQ(state.target_overmaps.at("o.0.0"), j(c.expected));
    }
}

// A state holding the target overmaps "o.0.0" (with one NPC and one horde
// entry of its own) and "o.1.0".
MapContentState placement_state() {
    MapContentState state;
    add_area_block(state.destination, 12, 17);
    state.target_overmaps["o.0.0"] = j(R"({"npcs":[{"n":"own"}],"horde_map":[[1,1,0],{},null,0,0,0]})");
    // Both members have the wrong kind on purpose. Placing something here has to replace them with
    // a new array instead of failing or keeping the old value.
    state.target_overmaps["o.1.0"] = j(R"({"npcs":"broken","horde_map":{}})");
    return state;
}

TEST(PlaceNpcs, AppendsEachNpcToTheOvermapItStandsInByAscendingId) {
    MapContentState state = placement_state();
    MissionGathering gathering;
    // The key is the source id and the value already carries the new one. Placement follows the
    // keys: 6 comes before 9, so new id 22 stands ahead of 21, after the overmap's own NPC.
    gathering.npcs[9] = j(R"({"id":21,"location":[310,430,0]})");
    // Its column is not in the destination block, yet it is accepted: what counts is that the
    // overmap it stands in is among the cached target overmaps.
    gathering.npcs[4] = j(R"({"id":20,"location":[4330,430,0]})");  // tile 180: overmap o.1.0
    gathering.npcs[6] = j(R"({"id":22,"location":[264,455,-1]})");
    place_npcs(state, gathering);
    EXPECT_EQ(member(state.target_overmaps.at("o.0.0"), "npcs"),
              j(R"([{"n":"own"},{"id":22,"location":[264,455,-1]},{"id":21,"location":[310,430,0]}])"));
    EXPECT_EQ(member(state.target_overmaps.at("o.1.0"), "npcs"), j(R"([{"id":20,"location":[4330,430,0]}])"));
}

HordeEntry horde(std::string_view text) {
    const Json values = j(text);
    HordeEntry entry;
    for (std::size_t i = 0; i < entry.size(); ++i) entry[i] = values.as_array().at(i);
    return entry;
}

TEST(PlaceHordes, ShiftsRenumbersAppendsAndCounts) {
    MapContentState state = placement_state();
    // The offset is 10 * 24 = 240 and 15 * 24 = 360 squares. The entry's position goes from
    // [50,50] to [290,410], its second position from [60,70] to [300,430], and the positions
    // inside the record move as well. The last three values are passed through.
    state.hordes.push_back(
        horde(R"([[50,50,0],{"wander_pos":[50,60,0],"uid":5,"location":[1,1,0]},[60,70,1],3,"x",null])"));
    // Square 4100 + 240 = 4340 is tile 180, the first column of the next overmap, although 4100
    // itself still lies in o.0.0.
    state.hordes.push_back(horde(R"([[4100,30,0],{},null,0,0,0])"));  // lands in o.1.0
    IdAllocator allocator;
    allocator.next_monster_uid = 40;
    const MigrationOffsets offsets = compute_offsets(source_player_square, target_player_square);
    MigrationReport report;
    // Starts above zero to show that placed hordes are added to the monsters already counted: 2 +
    // 2 = 4.
    report.monsters = 2;
    place_hordes(state, allocator, offsets, report);
    EXPECT_EQ(report.monsters, 4u);
    EXPECT_EQ(member(state.target_overmaps.at("o.0.0"), "horde_map"), j(R"([[1,1,0],{},null,0,0,0,
                    [290,410,0],{"wander_pos":[290,420,0],"uid":40,"location":[241,361,0]},[300,430,1],3,"x",null])"));
    EXPECT_EQ(member(state.target_overmaps.at("o.1.0"), "horde_map"), j(R"([[4340,390,0],{},null,0,0,0])"));
    // The collected entries stay as they were found.
    EXPECT_EQ(state.hordes[1][0], j("[4100,30,0]"));
}

// Every step over the fixture worlds, with everything switched on: the
// destination ends up with the source's terrain, NPCs and hordes and without
// the target's own, and every target overmap is written back.
TEST(MapContent, StepsTogetherRewriteTheDestinationOvermaps) {
    MapWorlds w;
    // A reference into the fixture, so these edits count only because they are made before
    // write().
    Json& source = w.saves.source.overmap_of_tile(2, 2);
    // The second entry is at square 2000, tile 83, outside the source block, and must not travel
    // along.
    source.as_object()["horde_map"] = j(R"([[50,50,0],{},[50,50,0],1,0,0, [2000,2000,0],{},null,2,0,0])");
    Json& target = w.saves.target.overmap_of_tile(12, 17);
    target.as_object()["npcs"] =
        j(R"([{"n":"target npc","location":[300,420,0]},{"n":"far","location":[0,0,0]}])");
    target.as_object()["horde_map"] = j(R"([[300,420,0],{},null,9,0,0])");
    w.saves.target.documents["o.1.0"] = make_overmap("forest");  // cached by nobody, never written
    w.write();

    // The moved NPC as the character transfer leaves it: renumbered and shifted.
    w.gathering.npcs[12] = j(R"({"id":8,"name":"mover","location":[290,410,0]})");
    const EffectiveSwitches on{.base_terrain = true, .vehicles = true, .npcs = true, .monsters = true};
    IdAllocator allocator;
    MigrationReport report;
    MapContentState state = w.load();
    collect_source_hordes(state, w.gathering, on);
    copy_overmap_terrain(state, w.gathering, w.offsets, on);
    // Has to run before the placing steps. The mover stands at (290, 410), inside the destination,
    // and would be removed together with the target's own NPCs if clearing came last.
    clear_destination(state, on);
    place_npcs(state, w.gathering);
    place_hordes(state, allocator, w.offsets, report);
    // Up to this point the steps have worked on the state alone; the storage first sees a change
    // in the next call.
    EXPECT_TRUE(w.target.overlay().empty());
    write_target_overmaps(state, w.target);

    // Counts the one horde that was placed, not the NPC and not the entry left behind.
    EXPECT_EQ(report.monsters, 1u);
    const Json written = read_world_json(w.target, "o.0.0");
    EXPECT_EQ(written, state.target_overmaps.at("o.0.0"));
    EXPECT_EQ(member(written, "npcs"),
              j(R"([{"n":"far","location":[0,0,0]},{"id":8,"name":"mover","location":[290,410,0]}])"));
    EXPECT_EQ(member(written, "horde_map"), j(R"([[290,410,0],{},[290,410,0],1,0,0])"));
    EXPECT_EQ(member(written, "map_data"), j("[]"));
    for (const Json& layer : member(written, "layers").as_array()) {
        const std::vector<Json> tiles = decode_overmap_layer(layer);
        // Looks at the 3 x 3 block and a border of one tile around it, which must still be the
        // target's own forest.
        for (std::int64_t y = 15; y <= 19; ++y) {
            for (std::int64_t x = 10; x <= 14; ++x) {
                const bool moved = x >= 11 && x <= 13 && y >= 16 && y <= 18;
                EXPECT_EQ(tiles[layer_tile_index(x, y)], Json(moved ? "field" : "forest")) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(read_world_json(w.target, "o.1.0"), make_overmap("forest"));
}

// Every failure of the steps, each reached over the fixture worlds running
// all steps in the migration's order; none leaves anything written.
TEST(MapContent, ReportsEachFailureOfItsStepsBeforeWritingAnything) {
    const std::string missing_target =
        "目标任务地点大地图 (11,16) 尚未生成，请先在目标世界探索对应范围后重试";
    const EffectiveSwitches all{.base_terrain = true, .vehicles = true, .npcs = true, .monsters = true};
    // Loading and placing run without any switch too, so the camp, missing-overmap and NPC rows
    // can use this one and show that those checks do not depend on the switches.
    const EffectiveSwitches none{};
    // Everything but the terrain copy, which is slow to run over and over.
    const EffectiveSwitches moving{.vehicles = true, .npcs = true, .monsters = true};
    auto source = [](MapWorlds& w) -> JsonObject& {
        return w.saves.source.overmap_of_tile(2, 2).as_object();
    };
    auto target = [](MapWorlds& w) -> JsonObject& {
        return w.saves.target.overmap_of_tile(12, 17).as_object();
    };
    // Changes the fixture before it is written, whereas add_npc puts the NPC into the gathering
    // directly, as if it had been renumbered and shifted already.
    auto add_camp = [=](MapWorlds& w, const char* camp) { target(w)["camps"].as_array().push_back(j(camp)); };
    auto add_npc = [](MapWorlds& w, const char* npc) { w.gathering.npcs[1] = j(npc); };
    auto set_horde = [=](MapWorlds& w, const char* entry) { source(w)["horde_map"] = j(entry); };
    struct Case {
        const char* name;
        EffectiveSwitches switches;
        std::function<void(MapWorlds&)> change;
        std::string message;  // outer message; empty for success
        // Set where the error wraps a lower one, such as the read failure behind a missing
        // overmap. Only the outer message is compared, so this is the check that the reason was
        // kept.
        bool has_cause = false;
    };
    // Rows with an empty message must succeed. They mark the limits of the row beside them: a camp
    // at tile (14, 17) is just outside x 11 to 13, a position of two numbers is no camp position,
    // and a malformed horde_map matters only while monsters are moved.
    const std::vector<Case> cases = {
        // Destination and overmaps.
        {"source overmap missing", all, [](MapWorlds& w) { w.saves.source.documents.erase("o.0.0"); },
         "来源任务范围缺少大地图 o.0.0"},
        {"target overmap never generated", none,
         [](MapWorlds& w) { w.saves.target.documents.erase("o.0.0"); }, missing_target, true},
        {"target overmap unreadable", none,
         [](MapWorlds& w) { w.saves.target.raw_files["o.0.0"] = "{broken"; },
         "reading " + test_support::native_separators("overmaps/o.0.0.zzip"), true},
        {"named camp in the destination", none,
         [=](MapWorlds& w) { add_camp(w, R"({"name":"Base","pos":[13,18,0]})"); },
         "目标覆盖范围包含实际营地 \"Base\"，暂不支持覆盖其管理数据"},
        {"camp without name in the destination", none,
         [=](MapWorlds& w) { add_camp(w, R"({"pos":[11,16,-1]})"); },
         "目标覆盖范围包含实际营地 null，暂不支持覆盖其管理数据"},
        {"camp outside the destination", moving,
         [=](MapWorlds& w) { add_camp(w, R"({"name":"Far","pos":[14,17,0]})"); }, ""},
        {"camp whose pos does not read", moving,
         [=](MapWorlds& w) { add_camp(w, R"({"name":"Odd","pos":[12,17]})"); }, ""},
        // A camp's "pos" is in overmap tiles: these squares would lie in the destination.
        {"camp pos is no square", moving,
         [=](MapWorlds& w) { add_camp(w, R"({"name":"Sq","pos":[300,420,0]})"); }, ""},
        // Hordes.
        {"source horde_map of seven values", all, [=](MapWorlds& w) { set_horde(w, "[1,2,3,4,5,6,7]"); },
         "unknown horde format"},
        {"source horde_map unread with monsters off",
         {.vehicles = true, .npcs = true},
         [=](MapWorlds& w) { set_horde(w, "[1,2,3,4,5,6,7]"); },
         ""},
        {"target horde_map of seven values", moving,
         [=](MapWorlds& w) { target(w)["horde_map"] = j("[1,2,3,4,5,6,7]"); }, "target horde format"},
        {"target horde_map unread with monsters off",
         {.npcs = true},
         [=](MapWorlds& w) { target(w)["horde_map"] = j("[1,2,3,4,5,6,7]"); },
         ""},
        {"horde record that cannot be remapped", moving,
         [=](MapWorlds& w) { set_horde(w, R"([[50,50,0],{"uid":9},null,0,0,0])"); },
         "发现无法识别的 UID 对象，拒绝猜测其类型"},
        {"horde second position unreadable", moving,
         [=](MapWorlds& w) { set_horde(w, "[[50,50,0],{},[1,2],0,0,0]"); }, "expected 3D coordinate"},
        // A point beyond a billion on any axis marks no place and is not
        // shifted, so this horde stays in the source's overmap, which the
        // destination (moved into "o.1.1") does not hold.
        {"horde left outside the destination", moving,
         [=](MapWorlds& w) {
             set_horde(w, "[[50,50,2000000000],{},null,0,0,0]");
             // Square (4620, 4740) is tile (192, 197), so the whole destination lies in o.1.1.
             // With the usual offset the unshifted horde at (50, 50) would land in o.0.0, which is
             // cached then, and no error would arise.
             w.offsets = compute_offsets(source_player_square, Point3{4620, 4740, 0});
             w.saves.target.documents["o.1.1"] = make_overmap("forest");
         },
         "monster outside destination"},
        // Overmap terrain.
        {"source layers missing", all, [=](MapWorlds& w) { source(w).erase("layers"); }, "source layers"},
        {"target layers not an array", all, [=](MapWorlds& w) { target(w)["layers"] = "x"; },
         "target layers"},
        {"target layers missing", all, [=](MapWorlds& w) { target(w).erase("layers"); }, "target layers"},
        {"21 source levels, 20 target levels", all,
         [=](MapWorlds& w) {
             // Both sides are given fixed heights, so the mismatch does not depend on how many
             // levels the fixture has by default.
             source(w)["layers"] = member(make_overmap("field", 21), "layers");
             target(w)["layers"] = member(make_overmap("forest", 20), "layers");
         },
         "world vertical extents differ"},
        {"levels differ with base terrain off", moving,
         [=](MapWorlds& w) { source(w)["layers"] = member(make_overmap("field", 21), "layers"); }, ""},
        {"source layer broken", all,
         [=](MapWorlds& w) { source(w)["layers"].as_array()[1] = j(R"([["x"]])"); }, "overmap RLE"},
        {"target layer short", all,
         [=](MapWorlds& w) { target(w)["layers"].as_array()[2] = j(R"([["x",5]])"); },
         "incomplete overmap layer"},
        // NPCs.
        {"NPC outside the destination's overmaps", none,
         [=](MapWorlds& w) { add_npc(w, R"({"id":20,"location":[4330,430,0]})"); },
         "NPC outside destination"},
        {"NPC without location", none, [=](MapWorlds& w) { add_npc(w, R"({"id":20})"); },
         "unsupported coordinate encoding"},
        {"NPC whose new id a target NPC left standing has", none,
         [=](MapWorlds& w) {
             // Square 3000 is tile 125, outside the destination, so this NPC stays whatever is
             // cleared, and two NPCs would end up with id 20.
             target(w)["npcs"].as_array().push_back(j(R"({"id":20,"location":[3000,3000,0]})"));
             add_npc(w, R"({"id":20,"location":[300,420,0]})");
         },
         "目标大地图 o.0.0 中已有 NPC ID=20，与迁入的 NPC 编号重复"},
        {"NPC whose new id a cleared target NPC had",
         {.npcs = true},
         [=](MapWorlds& w) {
             // Square (300, 425) is tile (12, 17). Clearing removes this NPC before the new one is
             // placed, so its id is free again; placing first would report a duplicate.
             target(w)["npcs"].as_array().push_back(j(R"({"id":20,"location":[300,425,0]})"));
             add_npc(w, R"({"id":20,"location":[300,420,0]})");
         },
         ""},
        // A target overmap that is no object cannot take members.
        {"target overmap not an object, terrain", all,
         [](MapWorlds& w) { w.saves.target.overmap_of_tile(12, 17) = JsonArray{}; },
         "target overmap o.0.0 is not a JSON object"},
        {"target overmap not an object, clearing",
         {.npcs = true},
         [](MapWorlds& w) { w.saves.target.overmap_of_tile(12, 17) = JsonArray{}; },
         "target overmap o.0.0 is not a JSON object"},
        {"target overmap not an object, an NPC placed", none,
         [=](MapWorlds& w) {
             w.saves.target.overmap_of_tile(12, 17) = JsonArray{};
             add_npc(w, R"({"id":20,"location":[300,420,0]})");
         },
         "target overmap o.0.0 is not a JSON object"},
        {"target overmap not an object, left alone", none,
         [](MapWorlds& w) { w.saves.target.overmap_of_tile(12, 17) = JsonArray{}; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapWorlds w;
        c.change(w);
        w.write();
        IdAllocator allocator;
        MigrationReport report;
        // Declared empty outside the try block because loading itself may throw; the steps after
        // it then do not run.
        std::optional<MapContentState> state;
        try {
            state = w.load();
            collect_source_hordes(*state, w.gathering, c.switches);
            copy_overmap_terrain(*state, w.gathering, w.offsets, c.switches);
            clear_destination(*state, c.switches);
            place_npcs(*state, w.gathering);
            place_hordes(*state, allocator, w.offsets, report);
            // Reached only if no step threw, so a row that expects a message fails here instead of
            // passing unnoticed.
            EXPECT_EQ(c.message, "");
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.cause() != nullptr, c.has_cause);
        }
        // Checked after success as well as failure, since write_target_overmaps is not called in
        // this test and the other steps may not touch the storage.
        EXPECT_TRUE(w.target.overlay().empty());
        for (const auto& [path, archive] : w.target.archives()) EXPECT_FALSE(archive.dirty) << path.text();
    }
}

TEST(WriteTargetOvermaps, WritesEveryCachedOvermapEvenUnchanged) {
    MapWorlds w;
    w.write();
    MapContentState state = w.load();
    // Not loaded from the target and unknown to its storage, so writing has to create it and not
    // merely update what was read.
    state.target_overmaps["o.5.5"] = j(R"({"npcs":[]})");
    write_target_overmaps(state, w.target);
    EXPECT_EQ(read_world_json(w.target, "o.0.0"), w.saves.target.overmap_of_tile(12, 17));
    EXPECT_EQ(read_world_json(w.target, "o.5.5"), j(R"({"npcs":[]})"));
    // A write may be pending as a loose file in the overlay or as a changed archive, depending on
    // how the world stores its overmaps, so either one counts.
    bool dirty = !w.target.overlay().empty();
    for (const auto& [path, archive] : w.target.archives()) dirty = dirty || archive.dirty;
    EXPECT_TRUE(dirty);
}

}  // namespace
}  // namespace corvane
