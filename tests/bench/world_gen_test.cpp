// The benchmark world generator must produce worlds that the tool accepts: the
// scan finds both characters, the compatibility rules pass, every identifier
// lies below its world's counters, and a migration between them succeeds.
#include "../../bench/world_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <chrono>
#include <cstdio>
static auto T0 = std::chrono::steady_clock::now();
static void lap(const char* w){ auto n=std::chrono::steady_clock::now(); std::fprintf(stderr,"%s %.2f\n",w,std::chrono::duration<double>(n-T0).count()); T0=n;}

#include "core/error.h"
#include "core/json.h"
#include "migration/compatibility.h"
#include "migration/migrate.h"
#include "storage/scan.h"
#include "storage/world_storage.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

using bench::GeneratedPair;
using bench::WorldGenParams;
using testing::TempDir;

WorldGenParams tiny_world(bool archived) {
    WorldGenParams params;
    params.overmaps_per_side = 1;
    params.map_files = 60;
    params.npcs = 14;
    params.missions = 9;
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

class WorldGenTest : public ::testing::TestWithParam<bool> {};

TEST_P(WorldGenTest, GeneratedPairPassesScanRulesAndMigration) {
    TempDir dir;
    const WorldGenParams params = tiny_world(GetParam());
    const GeneratedPair pair = bench::generate_world_pair(dir.path(), params);

    lap("gen");
    const Json scan = scan_save_folder(pair.save_folder);
    lap("scan");
    EXPECT_TRUE(list(scan, "errors").empty()) << to_compact(scan);
    const auto& characters = list(scan, "characters");
    ASSERT_EQ(characters.size(), 2u) << to_compact(scan);
    EXPECT_EQ(*get_string(member(characters[0], "world")), pair.source_world.string());
    EXPECT_EQ(*get_string(member(characters[0], "save")), pair.source_save.text());
    EXPECT_EQ(*get_string(member(characters[1], "world")), pair.target_world.string());
    EXPECT_EQ(*get_string(member(characters[1], "save")), pair.target_save.text());

    const WorldStorage source = open_world_storage(pair.source_world);
    EXPECT_EQ(source.archives.empty(), !params.archived);
    EXPECT_EQ(pair.source.overmaps, 1u);
    EXPECT_GE(pair.source.map_files, static_cast<std::uint64_t>(params.map_files));
    {
        const WorldStorage target = open_world_storage(pair.target_world);
        EXPECT_NO_THROW(apply_compatibility_rules(source, target, pair.source_save, pair.target_save));
        expect_counters_cover_ids(source);
        expect_counters_cover_ids(target);
        lap("compat+counters");
    }

    // The character's missions pull their surroundings along, so a migration
    // with every switch off still moves missions, map files and NPCs.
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
        lap("migrate");
        EXPECT_GE(report.missions, static_cast<std::uint64_t>(params.missions));
        EXPECT_GT(report.maps, 0u);
        EXPECT_GT(report.npcs, 0u);
        EXPECT_GT(report.extra_cells, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WorldGenTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Archived" : "Loose"; });

}  // namespace
}  // namespace corvane
