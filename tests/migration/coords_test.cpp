/*
 * Checks the integer arithmetic that turns squares, submaps and tiles into larger units and file
 * names, the reading and shifting of JSON points, and the run-length coding of overmap layers.
 * Most tests are tables, and where a row has an error text, an empty one means that the call must
 * not throw. Many rows sit at the ends of the 64-bit range or just below zero, where rounding and
 * overflow go wrong first. Decoding and encoding of layers are also run against each other, since
 * encoding must give back the same tiles with equal neighbours merged.
 */
#include "migration/coords.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>

#include "core/error.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

using test_support::error_of;

// Named because C++ has no negative literals: 9223372036854775808 would have to fit a signed type
// before the minus is applied.
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// All divisions must round toward negative infinity. Plain C++ division rounds toward zero and
// would put square -1 in tile 0 instead of tile -1.
TEST(Coords, FloorConversions) {
    struct Case {
        // The conversions share one signature, so a function pointer lets a single table cover
        // them.
        std::int64_t (*convert)(std::int64_t);
        std::int64_t in;
        std::int64_t out;
    };
    // Squares go 24 to a tile: -24 is still in tile -1 and -25 starts tile -2. At the lowest value
    // the quotient is -384307168202282325.33, which floors to ...326. local_of_tile stays within 0
    // to 179 for negative input too, so -1 becomes 179 and -180 becomes 0.
    const Case cases[] = {
        {tile_of_square, 0, 0},
        {tile_of_square, 23, 0},
        {tile_of_square, 24, 1},
        {tile_of_square, -1, -1},
        {tile_of_square, -24, -1},
        {tile_of_square, -25, -2},
        {tile_of_square, int64_min, -384307168202282326},
        {tile_of_square, int64_max, 384307168202282325},
        {tile_of_submap, -1, -1},
        {tile_of_submap, -2, -1},
        {tile_of_submap, -3, -2},
        {tile_of_submap, int64_min, int64_min / 2},
        {overmap_of_tile, -1, -1},
        {overmap_of_tile, 179, 0},
        {overmap_of_tile, 180, 1},
        {overmap_of_tile, -180, -1},
        {overmap_of_tile, -181, -2},
        {segment_of_tile, -1, -1},
        {segment_of_tile, -33, -2},
        {segment_of_tile, int64_min, int64_min / 32},
        {local_of_tile, -1, 179},
        {local_of_tile, 181, 1},
        {local_of_tile, -180, 0},
        {local_of_tile, int64_min, 172},
        {local_of_tile, int64_max, 7},
    };
    for (const auto& c : cases) EXPECT_EQ(c.convert(c.in), c.out) << c.in;
    // Both coordinates are first reduced to their place in the overmap, then counted row by row:
    // (-1, 181) becomes (179, 1), and 1 * 180 + 179 = 359.
    EXPECT_EQ(layer_tile_index(-1, 181), 359u);
    // The last tile, 179 * 180 + 179, one below the layer size of 32400.
    EXPECT_EQ(layer_tile_index(179, 179), 32399u);
}

TEST(Coords, ParsePoint) {
    struct Case {
        const char* json;
        const char* error;
        Point3 point;
    };
    // An array of the wrong length and a value that is no array have separate errors. Otherwise
    // the error names the first bad axis, so "a" in x hides the bad y and z. Whole floating-point
    // numbers such as 1.0 are refused, and so is 9223372036854775808, one above the signed
    // maximum.
    const Case cases[] = {
        {"[1, -2, 3]", "", {1, -2, 3}},
        {"[-9223372036854775808, 9223372036854775807, 0]", "", {int64_min, int64_max, 0}},
        {"[1, 2]", "expected 3D coordinate", {}},
        {"[1, 2, 3, 4]", "expected 3D coordinate", {}},
        {"[1, 2.5, 3]", "y", {}},
        {"[1.0, 2, 3]", "x", {}},
        {"[1, 2, 9223372036854775808]", "z", {}},
        {"[1, 2, \"3\"]", "z", {}},
        {"[\"a\", 2.5, null]", "x", {}},
        {R"({"x": 1, "y": 2, "z": 3})", "unsupported coordinate encoding", {}},
        {"null", "unsupported coordinate encoding", {}},
    };
    for (const auto& c : cases) {
        const Json v = parse_json(c.json);
        Point3 got;
        EXPECT_EQ(error_of([&] { got = parse_point3(v); }), c.error) << c.json;
        // The optional form must succeed for exactly the inputs that the throwing form accepts.
        EXPECT_EQ(try_parse_point3(v).has_value(), *c.error == '\0') << c.json;
        if (*c.error == '\0') {
            EXPECT_EQ(got, c.point) << c.json;
            EXPECT_EQ(try_parse_point3(v), c.point) << c.json;
        }
    }
}

// Shifting edits the JSON value in place and either moves the whole point or leaves it as it was.
TEST(Coords, ShiftPoint) {
    struct Case {
        const char* json;
        Point3 offset;
        const char* result;  // compact text after the call
        const char* error;
    };
    // The limit of a billion applies to the point before the shift: 1000000000 still moves to
    // 1000000001, but a point holding 1000000001 on one axis is left alone on all three, without
    // an error. Null is skipped in the same way. A sum that leaves the 64-bit range does throw.
    const Case cases[] = {
        {"null", {1, 1, 1}, "null", ""},
        {"[1,2,3]", {10, -20, 0}, "[11,-18,3]", ""},
        {"[-2147483648,5,0]", {1, 1, 0}, "[-2147483648,5,0]", ""},
        {"[1000000000,0,0]", {1, 0, 0}, "[1000000001,0,0]", ""},
        {"[-1000000000,0,0]", {-1, 0, 0}, "[-1000000001,0,0]", ""},
        {"[0,1000000001,0]", {1, 1, 1}, "[0,1000000001,0]", ""},
        {"[0,0,-9223372036854775808]", {1, 1, 1}, "[0,0,-9223372036854775808]", ""},
        {"[5,5,5]", {int64_max, 0, 0}, "[5,5,5]", "coordinate out of range"},
        {"[-5,0,0]", {int64_min, 0, 0}, "[-5,0,0]", "coordinate out of range"},
        {"[1,2]", {1, 1, 1}, "[1,2]", "expected 3D coordinate"},
        {"[1,2.5,3]", {1, 1, 1}, "[1,2.5,3]", "y"},
        {R"({"x":1})", {1, 1, 1}, R"({"x":1})", "unsupported coordinate encoding"},
    };
    for (const auto& c : cases) {
        Json v = parse_json(c.json);
        EXPECT_EQ(error_of([&] { shift_point(v, c.offset); }), c.error) << c.json;
        // Compared after failures too. For [1,2.5,3] the x must still be 1, so nothing may be
        // written before every axis has been read.
        EXPECT_EQ(to_compact(v), c.result) << c.json;
    }
}

// Places reach a billion; tile references (mission targets, overmap goals)
// stop one short of it.
TEST(Coords, PlaceAndTargetLimits) {
    EXPECT_TRUE(within_magnitude(Point3{1'000'000'000, -1'000'000'000, 0}, max_place_magnitude));
    EXPECT_FALSE(within_magnitude(Point3{0, 1'000'000'001, 0}, max_place_magnitude));
    // The lowest value has no positive counterpart in 64 bits, so a check that simply negated it
    // would overflow.
    EXPECT_FALSE(within_magnitude(int64_min, max_place_magnitude));
    EXPECT_TRUE(is_overmap_target({999'999'999, -999'999'999, 999'999'999}));
    EXPECT_FALSE(is_overmap_target({1'000'000'000, 0, 0}));
    // The limit holds for z and for negative values as well.
    EXPECT_FALSE(is_overmap_target({0, 0, -1'000'000'000}));
}

TEST(Coords, CheckedArithmetic) {
    // Landing exactly on the limit is allowed.
    EXPECT_EQ(checked_add(int64_max - 1, 1), int64_max);
    // The division truncates, so the product is -9223372036854775800, just inside the range.
    EXPECT_EQ(checked_mul(int64_min / 24, 24), int64_min / 24 * 24);
    EXPECT_EQ(error_of([] { checked_add(int64_max, 1); }), "coordinate out of range");
    EXPECT_EQ(error_of([] { checked_add(int64_min, -1); }), "coordinate out of range");
    // Half the maximum, rounded down, plus one is 2^62; doubled, it is one more than the maximum.
    EXPECT_EQ(error_of([] { checked_mul(int64_max / 2 + 1, 2); }), "coordinate out of range");
}

TEST(Coords, FilePaths) {
    struct Case {
        RelPath got;
        const char* want;
    };
    // Overmap names take tile coordinates and floor them by 180, so (179, 180) gives o.0.1. Map
    // paths put the file in a folder named after its segment of 32 tiles: x 33 goes to 1 and x -33
    // to -2, while z is used unchanged in both parts.
    const Case cases[] = {
        {overmap_file_name(-1, -1), "o.-1.-1"},
        {overmap_file_name(179, 180), "o.0.1"},
        {overmap_file_name(-1, 181), "o.-1.1"},
        {overmap_file_name(int64_min, int64_max), "o.-51240955760304311.51240955760304310"},
        {map_file_path(-1, 0, -2), "maps/-1.0.-2/-1.0.-2.map"},
        {map_file_path(33, 64, 0), "maps/1.2.0/33.64.0.map"},
        {map_file_path(-33, -32, 7), "maps/-2.-1.7/-33.-32.7.map"},
        {map_file_path(int64_min, 0, 0), "maps/-288230376151711744.0.0/-9223372036854775808.0.0.map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.text(), c.want);
        EXPECT_TRUE(c.got.is_safe()) << c.want;
    }
}

TEST(Coords, FindSubmapIndex) {
    // Entries that are not objects, or whose coordinates are absent or unreadable, are passed over
    // without an error but still take up an index.
    const Json submaps = parse_json(R"([
        7, {"coordinates": [1, 2]}, {"coordinates": null}, {"other": 1},
        {"coordinates": [1.0, 2, 0]}, {"coordinates": [1, 2, 0], "n": "first"},
        {"coordinates": [1, 2, 0], "n": "second"}, {"coordinates": [-4, 0, -1]}
    ])");
    const auto& list = submaps.get_array();
    // Index 4 holds 1.0, which does not read as a coordinate, and of the two equal entries at 5
    // and 6 the first wins.
    EXPECT_EQ(find_submap_index(list, {1, 2, 0}), 5u);
    EXPECT_EQ(find_submap_index(list, {-4, 0, -1}), 7u);
    EXPECT_EQ(find_submap_index(list, {1, 2, 1}), std::nullopt);
    EXPECT_EQ(find_submap_index({}, {0, 0, 0}), std::nullopt);
}

TEST(Coords, BlankSubmap) {
    // Only the version and the turn are carried over into the new submap; x must not appear in it.
    const Json save = parse_json(R"({"savegame_loading_version": 39, "turn": 5184000, "x": 1})");
    // Without a turn the member is still written, with null as its value.
    const Json no_turn = parse_json(R"({"savegame_loading_version": 39})");
    struct Case {
        const Json* save;
        Point3 at;
        std::int64_t z;
        const char* want;
    };
    // The level picks the single terrain that fills all 144 places: open air above zero, grass at
    // zero, rock below.
    const Case cases[] = {
        {&save, {4, -6, 1}, 1,
         R"({"version":39,"coordinates":[4,-6,1],"turn_last_touched":5184000,"temperature":0,"terrain":[["t_open_air",144]]})"},
        {&save, {0, 0, 0}, 0,
         R"({"version":39,"coordinates":[0,0,0],"turn_last_touched":5184000,"temperature":0,"terrain":[["t_grass",144]]})"},
        {&save, {1, 1, -1}, -1,
         R"({"version":39,"coordinates":[1,1,-1],"turn_last_touched":5184000,"temperature":0,"terrain":[["t_rock",144]]})"},
        {&no_turn, {0, 0, 0}, 0,
         R"({"version":39,"coordinates":[0,0,0],"turn_last_touched":null,"temperature":0,"terrain":[["t_grass",144]]})"},
    };
    // Comparing the text pins the order of the members as well as their values.
    for (const auto& c : cases) EXPECT_EQ(to_compact(blank_submap(*c.save, c.at, c.z)), c.want);
}

TEST(Coords, DecodeLayer) {
    struct Case {
        std::string layer;
        const char* error;
    };
    // Runs must add up to exactly 32400, as 100 + 0 + 32300 does. An empty run is accepted even
    // once the layer is full, but one tile more is not. Counts must be non-negative integers; the
    // largest unsigned 64-bit value is a valid count that is merely too long, so it gets the
    // length error. Elements after the count are ignored.
    const Case cases[] = {
        {R"([["field", 32400]])", ""},
        {R"([["a", 100], ["b", 0], ["b", 32300]])", ""},
        {R"([["a", 32400, "ignored", 9]])", ""},
        {R"([["a", 32401]])", "invalid layer length"},
        {R"([["a", 18446744073709551615]])", "invalid layer length"},
        {R"([["a", 32400], ["b", 1]])", "invalid layer length"},
        {R"([["a", 32400], ["b", 0]])", ""},
        {R"([["a", 100]])", "incomplete overmap layer"},
        {"[]", "incomplete overmap layer"},
        {R"([["a", -1]])", "overmap RLE"},
        {R"([["a", 1.0]])", "overmap RLE"},
        {R"([["a", 1e2]])", "overmap RLE"},
        {R"([["a", "5"]])", "overmap RLE"},
        {R"([["a"]])", "overmap RLE"},
        {R"(["a"])", "overmap RLE"},
        {R"([{"a": 1}])", "overmap RLE"},
        {R"([["a", 32400], 7])", "overmap RLE"},
        {"{}", "overmap layer"},
        {"null", "overmap layer"},
        {R"("a")", "overmap layer"},
    };
    for (const auto& c : cases) {
        const Json layer = parse_json(c.layer);
        std::vector<Json> tiles;
        EXPECT_EQ(error_of([&] { tiles = decode_overmap_layer(layer); }), c.error) << c.layer;
        if (*c.error == '\0') {
            EXPECT_EQ(tiles.size(), overmap_layer_tiles) << c.layer;
        }
    }

    // The empty "b" run leaves no tile, so index 100 already holds the object. A run's value can
    // be any JSON, not just a string.
    const auto tiles = decode_overmap_layer(parse_json(R"([["a", 100], ["b", 0], [{"k": [1]}, 32300]])"));
    EXPECT_EQ(tiles[0], Json("a"));
    EXPECT_EQ(tiles[99], Json("a"));
    EXPECT_EQ(to_compact(tiles[100]), R"({"k":[1]})");
    EXPECT_EQ(to_compact(tiles[32399]), R"({"k":[1]})");
}

TEST(Coords, EncodeLayer) {
    struct Case {
        std::string layer;
        std::string encoded;
    };
    // Encoding works on tiles, so an empty run vanishes and the runs on either side of it join:
    // 100 and 32300 tiles of "a" become one run of 32400. Objects are merged by content.
    const Case cases[] = {
        {R"([["field", 32400]])", R"([["field",32400]])"},
        {R"([["a", 100], ["b", 0], ["a", 32300]])", R"([["a",32400]])"},
        {R"([["a", 0], ["a", 10], ["a", 20], ["b", 32370]])", R"([["a",30],["b",32370]])"},
        // An integer never equals a floating-point number.
        {R"([[1, 10], [1.0, 32390]])", R"([[1,10],[1.0,32390]])"},
        {R"([[{"a": [1, 2]}, 10], [{"a": [1, 2]}, 32390]])", R"([[{"a":[1,2]},32400]])"},
        {R"([[null, 1], [null, 32399]])", R"([[null,32400]])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_compact(encode_overmap_layer(decode_overmap_layer(parse_json(c.layer)))), c.encoded)
            << c.layer;
    }

    // The longest possible result: no two neighbours are equal, so every tile needs a run of its
    // own.
    std::vector<Json> alternating;
    for (std::size_t i = 0; i < overmap_layer_tiles; ++i) alternating.emplace_back(i % 2 ? "b" : "a");
    const Json runs = encode_overmap_layer(alternating);
    // Stops the test on a mismatch, because the next line indexes into the runs.
    ASSERT_EQ(runs.get_array().size(), overmap_layer_tiles);
    EXPECT_EQ(to_compact(runs.get_array()[1]), R"(["b",1])");
    EXPECT_EQ(decode_overmap_layer(runs), alternating);

    // Encoding does not insist on a full layer, although decoding would refuse this result as
    // incomplete.
    EXPECT_EQ(to_compact(encode_overmap_layer({})), "[]");
}

// Random layers with repeated values and empty runs: re-encoding gives exactly
// the runs merged and the empty ones dropped, and decodes to the same tiles.
TEST(Coords, LayerRoundTripMergesAndDropsRuns) {
    // The fixed seed makes each run of the test use the same layers.
    std::mt19937 rng(12345);
    const char* values[] = {"a", "b", "c"};
    for (int round = 0; round < 20; ++round) {
        JsonArray layer;
        JsonArray merged;
        std::size_t left = overmap_layer_tiles;
        while (left > 0) {
            const char* value = values[rng() % 3];
            // About one run in four is empty. The others hold 1 to 3000 tiles, capped at what is
            // left, so the counts end at exactly the layer size.
            std::size_t count = rng() % 4 == 0 ? 0 : std::min<std::size_t>(left, 1 + rng() % 3000);
            left -= count;
            layer.push_back(JsonArray{value, count});
            // An empty run goes into the input but not into the expected result. The last merged
            // run stays in place, so "a", an empty "b" and "a" again still merge below.
            if (count == 0) continue;
            if (!merged.empty() && merged.back().get_array()[0] == Json(value)) {
                auto& n = merged.back().get_array()[1];
                n = n.to_number<std::int64_t>() + static_cast<std::int64_t>(count);
            } else {
                merged.push_back(JsonArray{value, count});
            }
        }
        const auto tiles = decode_overmap_layer(layer);
        const Json encoded = encode_overmap_layer(tiles);
        EXPECT_EQ(encoded, Json(merged)) << round;
        EXPECT_EQ(decode_overmap_layer(encoded), tiles) << round;
    }
}

}  // namespace
}  // namespace corvane
