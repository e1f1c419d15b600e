/*
 * Turns places between their JSON form, the numbers used for arithmetic and the names of the files
 * that hold them, and packs and unpacks overmap layers. The two point readers differ in that one
 * throws and the other returns nothing. A decoded layer has exactly 32400 tiles, so each index
 * from layer_tile_index, at most 179 * 180 + 179 = 32399, lies inside it. No state is kept between
 * calls.
 */
#include "migration/coords.h"

#include <fmt/format.h>

#include <string>

#include "core/error.h"

namespace corvane {

namespace {

const char* const axis_names[3] = {"x", "y", "z"};

// A run count: a non-negative number written without fraction or exponent.
std::optional<std::uint64_t> run_count(const Json& v) {
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    return std::nullopt;
}

}  // namespace

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Signed overflow is undefined in C++, so the builtin does the sum and reports whether it
    // fitted; testing the result afterwards would be too late.
    if (__builtin_add_overflow(a, b, &sum)) fail("coordinate out of range");
    return sum;
}

std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) fail("coordinate out of range");
    return product;
}

Point3 parse_point3(const Json& value) {
    const JsonArray* arr = value.if_array();
    if (arr == nullptr) fail("unsupported coordinate encoding");
    if (arr->size() != 3) fail("expected 3D coordinate");
    std::int64_t c[3];
    for (std::size_t i = 0; i < 3; ++i) {
        // Components are read left to right, so with several bad ones the first names the error.
        auto n = get_integer((*arr)[i]);
        if (!n) fail(axis_names[i]);
        c[i] = *n;
    }
    return {c[0], c[1], c[2]};
}

std::optional<Point3> try_parse_point3(const Json& value) {
    const JsonArray* arr = value.if_array();
    if (arr == nullptr || arr->size() != 3) return std::nullopt;
    auto x = get_integer((*arr)[0]);
    auto y = get_integer((*arr)[1]);
    auto z = get_integer((*arr)[2]);
    if (!x || !y || !z) return std::nullopt;
    return Point3{*x, *y, *z};
}

void shift_point(Json& value, const Point3& offset) {
    if (value.is_null()) return;
    const Point3 p = parse_point3(value);
    // Shifting a marker could bring it back into range: 1,000,000,001 moved by -24 would be
    // 999,999,977 and read as a real place.
    if (!within_magnitude(p, max_place_magnitude)) return;
    // All three sums are made before the first write, so an overflow in z cannot leave x and y
    // already moved.
    const Point3 q{checked_add(p.x, offset.x), checked_add(p.y, offset.y), checked_add(p.z, offset.z)};
    JsonArray& arr = value.get_array();
    arr[0] = q.x;
    arr[1] = q.y;
    arr[2] = q.z;
}

RelPath overmap_file_name(std::int64_t x, std::int64_t y) {
    // Tile (-1, 200) lies in "o.-1.1": flooring puts -1 in overmap -1, not 0.
    return RelPath(fmt::format("o.{}.{}", overmap_of_tile(x), overmap_of_tile(y)));
}

RelPath map_file_path(std::int64_t x, std::int64_t y, std::int64_t z) {
    // Tile (-1, 40, 0) gives "maps/-1.1.0/-1.40.0.map"; the folder holds segment numbers, the file
    // name the tile's own.
    return RelPath(fmt::format("maps/{}.{}.{}/{}.{}.{}.map", segment_of_tile(x), segment_of_tile(y), z, x,
                               y, z));
}

std::optional<std::size_t> find_submap_index(std::span<const Json> submaps, const Point3& point) {
    for (std::size_t i = 0; i < submaps.size(); ++i) {
        auto p = try_parse_point3(member(submaps[i], "coordinates"));
        if (p && *p == point) return i;
    }
    return std::nullopt;
}

Json blank_submap(const Json& source_save, const Point3& coordinates, std::int64_t z) {
    const char* terrain = z > 0 ? "t_open_air" : z == 0 ? "t_grass" : "t_rock";
    JsonObject out;
    out.reserve(5);
    out.emplace("version", member(source_save, "savegame_loading_version"));
    out.emplace("coordinates", JsonArray{coordinates.x, coordinates.y, coordinates.z});
    out.emplace("turn_last_touched", member(source_save, "turn"));
    out.emplace("temperature", std::int64_t{0});
    // A single run covers all 144 squares of the submap.
    out.emplace("terrain", JsonArray{JsonArray{terrain, submap_squares}});
    return out;
}

std::vector<Json> decode_overmap_layer(const Json& layer) {
    const JsonArray* runs = layer.if_array();
    if (runs == nullptr) fail("overmap layer");
    std::vector<Json> tiles;
    tiles.reserve(overmap_layer_tiles);
    for (const Json& run : *runs) {
        const JsonArray* r = run.if_array();
        std::optional<std::uint64_t> count;
        if (r != nullptr && r->size() >= 2) count = run_count((*r)[1]);
        if (!count) fail("overmap RLE");
        // The count is tested alone first because the sum could wrap: with one tile held, a count
        // of 2^64 - 1 would add up to 0 and pass.
        if (*count > overmap_layer_tiles || tiles.size() + *count > overmap_layer_tiles) {
            fail("invalid layer length");
        }
        tiles.insert(tiles.end(), static_cast<std::size_t>(*count), (*r)[0]);
    }
    if (tiles.size() != overmap_layer_tiles) fail("incomplete overmap layer");
    return tiles;
}

Json encode_overmap_layer(std::span<const Json> tiles) {
    JsonArray runs;
    const Json* last = nullptr;
    std::int64_t count = 0;
    // Writes out the run in progress; it does nothing before the first tile, so an empty span
    // gives an empty list. The tiles a, a, b give [a,2] and [b,1], the last run coming from the
    // call after the loop. `last` points into `tiles`, which must stay unchanged meanwhile.
    auto flush = [&] {
        if (last != nullptr) runs.push_back(JsonArray{*last, count});
    };
    for (const Json& tile : tiles) {
        if (last != nullptr && *last == tile) {
            ++count;
            continue;
        }
        flush();
        last = &tile;
        count = 1;
    }
    flush();
    return runs;
}

}  // namespace corvane
