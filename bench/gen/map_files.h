#pragma once
// Map files: the 2 x 2 submaps of one overmap tile, with terrain, furniture,
// item piles, monsters, vehicles and whatever missions left there.
#include <cstdint>
#include <string>
#include <vector>

#include "game_format.h"
#include "migration/coords.h"

namespace corvane::bench::gen {

// What a map file holds beyond its ordinary content.
struct TileContent {
    // Dense content: houses full of items, parked vehicles.
    bool town = false;
    // Faction-camp data in every submap.
    bool camp = false;
    // Items of these missions lie in the first submap.
    std::vector<std::int64_t> mission_items;
    // A vehicle in the first submap carries this mission's item.
    std::int64_t vehicle_mission = -1;
    // A spawn point of this mission's monster in the first submap.
    std::int64_t spawn_mission = -1;
    // A computer terminal of this mission in the first submap.
    std::int64_t terminal_mission = -1;
};

// The map file of overmap tile `tile`: its 2 x 2 submaps. The content depends
// on the seed and the tile only; identifiers come from `ids`.
std::string map_file_text(std::uint64_t seed, const Point3& tile, const TileContent& content, IdCounters& ids,
                          std::int64_t turn);

}  // namespace corvane::bench::gen
