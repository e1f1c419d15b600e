#pragma once
// An area: a set of overmap-tile columns (x, y), each standing for all levels.
#include <compare>
#include <cstdint>
#include <set>

#include "core/json.h"

namespace corvane {

struct TileColumn {
    std::int64_t x = 0;
    std::int64_t y = 0;

    friend bool operator==(const TileColumn&, const TileColumn&) = default;
    friend auto operator<=>(const TileColumn&, const TileColumn&) = default;
};

// Ordered by x, then y.
using Area = std::set<TileColumn>;

// Inserts the 3 x 3 block of columns around (x, y). Neighbours beyond the
// 64-bit range do not exist and are left out.
void add_area_block(Area& area, std::int64_t x, std::int64_t y);

// Whether the column of the JSON point `point` is in the area; `unit` is the
// number of the point's units per overmap tile (24 for map squares, 1 for
// overmap tiles) and must be at least 1. A point that does not read gives false.
bool area_contains(const Area& area, const Json& point, std::int64_t unit);

}  // namespace corvane
