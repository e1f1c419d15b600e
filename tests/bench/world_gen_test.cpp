// The benchmark world generator must produce worlds that the tool accepts: the
// scan finds both characters, the compatibility rules pass, every identifier
// lies below its world's counters, the mission gathering accepts the source
// and stays inside overmaps both worlds hold, and a migration succeeds.
#include "world_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "migration/area.h"
#include "migration/compatibility.h"
#include "migration/coords.h"
#include "migration/gathering.h"
#include "migration/migrate.h"
#include "migration/options.h"
#include "storage/scan.h"
#include "storage/world_storage.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

using bench::GeneratedPair;
using bench::WorldGenParams;
using test_support::TempDir;

WorldGenParams tiny_world(bool archived, int missions) {
    WorldGenParams params;
    params.overmaps_per_side = 1;
    params.map_files = 30;
    params.npcs = 14;
    params.missions = missions;
    params.archived = archived;
    params.seed = 7;
    return params;
}

// The largest identifier of each kind found anywhere in a JSON value, by the
// rules that decide which counter a number belongs to.
struct LargestIds {
    std::int64_t character = 0, item = 0, monster = 0, vehicle = 0;

    void walk(const Json& v) {
        if (v.is_array()) {
            for (const Json& e : v.as_array()) walk(e);
            return;
        }
        if (!v.is_object()) return;
        const auto uid = get_integer(member(v, "uid"));
        if (uid && *uid > 0 && !get_string(member(v, "id"))) {
            std::int64_t& largest = find_in(v, "parts")      ? vehicle
                                    : find_in(v, "location") ? monster
                                                             : item;
            largest = std::max(largest, *uid);
        }
        if (find_in(v, "location")) {
            if (auto id = get_integer(member(v, "id"))) character = std::max(character, *id);
        }
        for (const auto& m : v.as_object()) walk(m.value());
    }
    static bool find_in(const Json& v, std::string_view key) { return v.as_object().contains(key); }
};

void expect_counters_cover_ids(const WorldStorage& world) {
    LargestIds largest;
    std::int64_t mission = 0;
    for (const RelPath& path : list_world_files(world)) {
        const std::string name = path.file_name();
        const bool game_file = path.extension() == "sav" || path.extension() == "map" ||
                               (name.starts_with("o.") && path.extension() != "zzip");
        if (game_file) largest.walk(read_world_json(world, path));
    }
    const Json master = read_world_json(world, "master.gsav");
    for (const Json& m : list(master, "active_missions")) mission = std::max(mission, *get_integer(member(m, "uid")));
    EXPECT_GT(largest.item, 0);
    EXPECT_LT(largest.character, *get_integer(member(master, "next_npc_id")));
    EXPECT_LT(largest.item, *get_integer(member(master, "next_item_uid")));
    EXPECT_LT(largest.monster, *get_integer(member(master, "next_monster_uid")));
    EXPECT_LT(largest.vehicle, *get_integer(member(master, "next_vehicle_uid")));
    EXPECT_LT(mission, *get_integer(member(master, "next_mission_id")));
}

Point3 player_location(const WorldStorage& world, const RelPath& save) {
    return parse_point3(member(member(read_world_json(world, save), "player"), "location"));
}

// Nine missions give one of every kind in progress and a short history.
class WorldGenTest : public ::testing::TestWithParam<bool> {};

TEST_P(WorldGenTest, PairPassesScanRulesAndGathering) {
    TempDir dir;
    const WorldGenParams params = tiny_world(GetParam(), 9);
    const GeneratedPair pair = bench::generate_world_pair(dir.path(), params);

    const Json scan = scan_result_to_json(scan_save_folder(pair.save_folder));
    EXPECT_TRUE(list(scan, "errors").empty()) << to_compact(scan);
    const auto& characters = list(scan, "characters");
    ASSERT_EQ(characters.size(), 2u) << to_compact(scan);
    EXPECT_EQ(*get_string(member(characters[0], "world")), pair.source_world.string());
    EXPECT_EQ(*get_string(member(characters[0], "save")), pair.source_save.text());
    EXPECT_EQ(*get_string(member(characters[1], "world")), pair.target_world.string());
    EXPECT_EQ(*get_string(member(characters[1], "save")), pair.target_save.text());

    const WorldStorage source = open_world_storage(pair.source_world);
    const WorldStorage target = open_world_storage(pair.target_world);
    EXPECT_EQ(source.archives().empty(), !params.archived);
    EXPECT_EQ(pair.source.overmaps, 1u);
    EXPECT_GE(pair.source.map_files, static_cast<std::uint64_t>(params.map_files));
    EXPECT_NO_THROW(apply_compatibility_rules(source, target, pair.source_save, pair.target_save));
    expect_counters_cover_ids(source);
    expect_counters_cover_ids(target);

    // Everything the missions pull in, and its place in the target world,
    // lies on overmaps that the two worlds hold.
    const MigrationOffsets offsets = compute_offsets(player_location(source, pair.source_save),
                                                     player_location(target, pair.target_save));
    const Json save = read_world_json(source, pair.source_save);
    MissionGathering gathering;
    try {
        gathering = collect_mission_migration(source, save, offsets.origin, ContentOptions{true, true, true, true, true});
    } catch (const Error& e) {
        FAIL() << e.full_text();
    }
    EXPECT_TRUE(gathering.needs_area);
    EXPECT_GE(gathering.missions.size(), static_cast<std::size_t>(params.missions));
    EXPECT_GT(gathering.area.size(), 9u);
    EXPECT_FALSE(gathering.npcs.empty());
    for (const TileColumn& c : gathering.area) {
        EXPECT_TRUE(world_file_exists(source, overmap_file_name(c.x, c.y))) << c.x << "," << c.y;
        EXPECT_TRUE(world_file_exists(target, overmap_file_name(c.x + offsets.dx, c.y + offsets.dy)))
            << c.x << "," << c.y;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WorldGenTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Archived" : "Loose"; });

// Without missions nothing forces the surroundings along, so each switch acts
// on its own; with all of them on every kind of record is renumbered and moved.
TEST(WorldGenMigrationTest, MissionFreePairMigrates) {
    TempDir dir;
    const GeneratedPair pair = bench::generate_world_pair(dir.path(), tiny_world(true, 0));
    const WorldStorage source = open_world_storage(pair.source_world);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "all switches on" : "all switches off");
        WorldStorage target = open_world_storage(pair.target_world);
        MigrationReport report;
        try {
            report = migrate_character(source, target, pair.source_save, pair.target_save,
                                       ContentOptions{on, on, on, on, on});
        } catch (const Error& e) {
            FAIL() << e.full_text();
        }
        EXPECT_EQ(report.missions, 0u);
        EXPECT_EQ(report.extra_cells, 0u);
        EXPECT_EQ(report.maps > 0, on);
        EXPECT_EQ(report.npcs > 0, on);
        EXPECT_EQ(report.monsters > 0, on);
    }
}

}  // namespace
}  // namespace corvane
