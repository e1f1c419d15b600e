#pragma once
// World plans: where everything of a world stands before any text is made.
// The source world's character has missions in progress and finished, their
// givers, targets and items; the target world is fresh.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "characters.h"
#include "game_format.h"
#include "map_files.h"
#include "migration/coords.h"
#include "world_gen.h"

namespace corvane::bench::gen {

// The two worlds of a pair and their characters.
inline constexpr const char* source_world_name = "Ashgrove";
inline constexpr const char* target_world_name = "Fernmoor";
inline constexpr const char* source_name = "Mara Voss";
inline constexpr const char* target_name = "Ilse Brandt";

struct WorldPlan {
    std::uint64_t seed = 0;
    bool source = true;
    int overmaps_per_side = 1;
    std::int64_t overmap_min = 0;  // lowest overmap coordinate in x and y
    std::int64_t tile_min = 0;     // first overmap tile of the grid
    std::int64_t tile_end = 0;     // one past the last
    std::int64_t player_id = 0;
    std::string player_name;
    Point3 player_tile;
    Point3 player_square;
    std::int64_t turn = 0;
    std::vector<NpcPlan> npcs;
    std::vector<std::int64_t> followers;
    std::map<std::int64_t, MissionPlan> missions;  // by uid
    std::vector<std::int64_t> active, completed, failed;
    // Missions whose item the character carries (the first in its backpack).
    std::vector<std::int64_t> carried;
    // Missions whose monster follows the character around.
    std::vector<std::int64_t> hunted;
    std::optional<Point3> camp_tile;
    std::map<Point3, TileContent> tiles;
    IdCounters ids;
};

// The source world: its character in the middle of the grid with two
// followers, settlements whose NPCs give and offer missions, the character's
// missions in progress and finished, a faction camp near a corner of the grid,
// NPCs wandering everywhere, and explored ground up to the map-file count.
WorldPlan plan_source_world(const WorldGenParams& params);

// A fresh world: one character that has only looked around its starting
// town, a few NPCs nearby and elsewhere, the same overmap grid as `source`.
WorldPlan plan_target_world(const WorldGenParams& params, const WorldPlan& source);

}  // namespace corvane::bench::gen
