#pragma once
// The game's grid: points, units and the conversions between them, the names
// of the overmap and map files that hold a place, the run-length coded layers
// of an overmap and the blank submap used where a target map file has none.
//
// Units of x and y (z, the level, is the same number in every unit):
//   map square   1
//   submap       12 x 12 map squares
//   overmap tile 24 x 24 map squares = 2 x 2 submaps
//   overmap      180 x 180 overmap tiles, one file "o.X.Y"
//   map segment  32 x 32 overmap tiles, one folder under "maps/"
// Every conversion divides with the quotient rounded toward negative infinity.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/json.h"
#include "storage/rel_path.h"

namespace corvane {

struct Point3 {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;

    friend bool operator==(const Point3&, const Point3&) = default;
    friend auto operator<=>(const Point3&, const Point3&) = default;
};

inline constexpr std::int64_t squares_per_submap = 12;
inline constexpr std::int64_t squares_per_overmap_tile = 24;
inline constexpr std::int64_t submaps_per_overmap_tile = 2;
inline constexpr std::int64_t tiles_per_overmap = 180;
inline constexpr std::int64_t tiles_per_map_segment = 32;
// Tiles in one expanded overmap layer (180 x 180, row order).
inline constexpr std::size_t overmap_layer_tiles = 32400;
// Squares in one submap (12 x 12).
inline constexpr std::int64_t submap_squares = 144;
// A point with a component of greater magnitude marks the absence of a place.
inline constexpr std::int64_t max_place_magnitude = 1'000'000'000;
// A mission "target" or an overmap goal with a component of greater magnitude
// names no overmap tile. The two limits differ on purpose, by one: a tile
// reference of exactly a billion names none, while a place of exactly a
// billion is still a place.
inline constexpr std::int64_t max_target_magnitude = max_place_magnitude - 1;

// True when `value` lies within -limit..limit.
constexpr bool within_magnitude(std::int64_t value, std::int64_t limit) {
    return value >= -limit && value <= limit;
}
constexpr bool within_magnitude(const Point3& p, std::int64_t limit) {
    return within_magnitude(p.x, limit) && within_magnitude(p.y, limit) && within_magnitude(p.z, limit);
}
// True when a mission "target" read as `p` names an overmap tile.
constexpr bool is_overmap_target(const Point3& p) { return within_magnitude(p, max_target_magnitude); }

// Sum and product of coordinates; a result that leaves the 64-bit range fails
// with "coordinate out of range".
std::int64_t checked_add(std::int64_t a, std::int64_t b);
std::int64_t checked_mul(std::int64_t a, std::int64_t b);

// Quotient rounded toward negative infinity. `divisor` must be positive.
// Exact for every dividend, the most negative 64-bit value included.
constexpr std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    std::int64_t q = value / divisor;
    if (value % divisor < 0) --q;
    return q;
}
// Remainder matching floor_div: always in 0..divisor-1.
constexpr std::int64_t floor_mod(std::int64_t value, std::int64_t divisor) {
    std::int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

constexpr std::int64_t tile_of_square(std::int64_t square) {
    return floor_div(square, squares_per_overmap_tile);
}
constexpr std::int64_t tile_of_submap(std::int64_t submap) {
    return floor_div(submap, submaps_per_overmap_tile);
}
constexpr std::int64_t overmap_of_tile(std::int64_t tile) {
    return floor_div(tile, tiles_per_overmap);
}
constexpr std::int64_t segment_of_tile(std::int64_t tile) {
    return floor_div(tile, tiles_per_map_segment);
}
// Position of an overmap tile inside its overmap, 0..179.
constexpr std::int64_t local_of_tile(std::int64_t tile) {
    return floor_mod(tile, tiles_per_overmap);
}
// Index of overmap tile (x, y) in the expanded layer of its overmap.
constexpr std::size_t layer_tile_index(std::int64_t x, std::int64_t y) {
    return static_cast<std::size_t>(local_of_tile(y) * tiles_per_overmap + local_of_tile(x));
}

// Reads the JSON form [x, y, z] of a point. Errors: "unsupported coordinate
// encoding" (not an array, null included), "expected 3D coordinate" (not three
// elements), "x" / "y" / "z" (the first element that is no integer).
Point3 parse_point3(const Json& value);
// The same reading without the error: none when the value does not read.
std::optional<Point3> try_parse_point3(const Json& value);

// Adds `offset` to the JSON point `value` in place. Null, and a point with a
// component of magnitude above 1,000,000,000, stay unchanged. Errors of
// parse_point3 pass through unchanged; a sum that leaves the 64-bit range fails
// with "coordinate out of range". The value is unchanged whenever it fails.
void shift_point(Json& value, const Point3& offset);

// "o.X.Y": the overmap file holding overmap tile (x, y).
RelPath overmap_file_name(std::int64_t x, std::int64_t y);
// "maps/SX.SY.Z/X.Y.Z.map": the map file holding overmap tile (x, y, z).
RelPath map_file_path(std::int64_t x, std::int64_t y, std::int64_t z);

// Index of the first submap of a map file whose "coordinates" equal `point`;
// submaps whose coordinates do not read are passed over.
std::optional<std::size_t> find_submap_index(std::span<const Json> submaps, const Point3& point);

// A submap of plain terrain at `coordinates` (submap units); `z`, the level of
// the overmap tile being filled, chooses the terrain. "version" and
// "turn_last_touched" come from the source character save.
Json blank_submap(const Json& source_save, const Point3& coordinates, std::int64_t z);

// Expands a run-length coded overmap layer to its 32400 tiles. Errors:
// "overmap layer", "overmap RLE", "invalid layer length",
// "incomplete overmap layer".
std::vector<Json> decode_overmap_layer(const Json& layer);

// Compresses tiles into runs [value, count]; equal neighbours share a run.
Json encode_overmap_layer(std::span<const Json> tiles);

}  // namespace corvane
