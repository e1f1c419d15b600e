/*
 * Checks the arithmetic that turns a source and a target location into migration offsets, and the
 * rules that widen the chosen content switches. Offset cases concentrate on negative coordinates
 * and the ends of the 64-bit range.
 */
#include "migration/options.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/error.h"

namespace corvane {
namespace {

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

TEST(Options, Offsets) {
    struct Case {
        Point3 source;
        Point3 target;
        MigrationOffsets want;
    };
    // Coordinates are divided by 24 rounding down, so -1 falls in tile -1 and 100 in tile 4. That
    // gives dx = 4 - (-1) = 5, a square offset of 5 * 24 = 120 and a submap offset of 5 * 2 = 10.
    const Case cases[] = {
        // The target's level plays no part; the character keeps its own.
        {{-1, 5, 0}, {100, 100, 3}, {{-1, 0, 0}, 5, 4, {120, 96, 0}, {10, 8, 0}}},
        {{0, 0, -2}, {0, 0, 5}, {{0, 0, -2}, 0, 0, {0, 0, 0}, {0, 0, 0}}},
        {{-24, -25, 1}, {23, 24, 0}, {{-1, -2, 1}, 1, 3, {24, 72, 0}, {2, 6, 0}}},
        {{int64_min, 0, int64_min}, {int64_min + 7, 0, 0}, {{-384307168202282326, 0, int64_min}, 0, 0, {0, 0, 0}, {0, 0, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compute_offsets(c.source, c.target), c.want) << c.source.x << "," << c.source.y;
    }
}

TEST(Options, OffsetsBeyondRangeFail) {
    // 24 * dx leaves the 64-bit range only for far-apart extreme locations.
    EXPECT_THROW(
        {
            try {
                compute_offsets({int64_min, 0, 0}, {int64_max, 0, 0});
            } catch (const Error& e) {
                EXPECT_EQ(e.full_text(), "coordinate out of range");
                // Rethrown so that EXPECT_THROW still sees the error after its text is checked.
                throw;
            }
        },
        Error);
    // The largest square offset that fits is accepted.
    const auto ok = compute_offsets({0, 0, 0}, {int64_max, int64_min + 8, 0});
    // int64_max lies in tile 384307168202282325, whose start is int64_max - 7.
    EXPECT_EQ(ok.square, (Point3{int64_max - 7, int64_min + 8, 0}));
    EXPECT_EQ(ok.submap, (Point3{384307168202282325 * 2, -384307168202282325 * 2, 0}));
    // int64_min rounds down one tile further, to a start below the range.
    EXPECT_THROW(compute_offsets({0, 0, 0}, {0, int64_min, 0}), Error);
}

TEST(Options, EffectiveSwitches) {
    struct Case {
        ContentOptions options;
        bool needs_area;
        EffectiveSwitches want;
    };
    // Needing the area turns on the first four switches but leaves strip_equipment as chosen.
    const Case cases[] = {
        {{}, false, {}},
        {{}, true, {true, true, true, true, false}},
        {{.strip_equipment = true}, true, {true, true, true, true, true}},
        {{.vehicles = true, .monsters_and_pets = true}, false, {false, true, false, true, false}},
        {{true, true, true, true, true}, false, {true, true, true, true, true}},
        {{.base_terrain = true, .npcs = true}, false, {true, false, true, false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(effective_switches(c.options, c.needs_area), c.want);
}

TEST(Options, ExtraCells) {
    EXPECT_EQ(extra_cells_of(0), 0u);
    EXPECT_EQ(extra_cells_of(9), 0u);
    EXPECT_EQ(extra_cells_of(18), 9u);
}

}  // namespace
}  // namespace corvane
