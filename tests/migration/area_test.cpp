#include "migration/area.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane {
namespace {

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

TEST(Area, AddBlock) {
    Area area;
    add_area_block(area, 0, 0);
    EXPECT_EQ(area.size(), 9u);
    EXPECT_EQ(*area.begin(), (TileColumn{-1, -1}));
    EXPECT_EQ(*area.rbegin(), (TileColumn{1, 1}));
    add_area_block(area, 0, 1);  // overlaps six columns
    EXPECT_EQ(area.size(), 12u);
    add_area_block(area, 5, 5);
    EXPECT_EQ(area.size(), 21u);

    Area two;
    add_area_block(two, 0, 0);
    add_area_block(two, 5, 5);
    EXPECT_EQ(two.size(), 18u);

    // Columns beyond the 64-bit range do not exist.
    Area edge;
    add_area_block(edge, int64_max, int64_min);
    EXPECT_EQ(edge.size(), 4u);
    EXPECT_TRUE(edge.contains({int64_max - 1, int64_min + 1}));
}

TEST(Area, Contains) {
    Area area;
    area.insert({-1, 0});
    area.insert({-384307168202282326, 3});
    struct Case {
        const char* point;
        std::int64_t unit;
        bool want;
    };
    const Case cases[] = {
        {"[-1, 5, 0]", 24, true},
        {"[-24, 23, 7]", 24, true},
        {"[-25, 5, 0]", 24, false},
        {"[0, 5, 0]", 24, false},
        {"[-1, 0, -3]", 1, true},
        {"[-1, 5, 0]", 1, false},
        {"[-9223372036854775808, 72, 0]", 24, true},
        {"\"abc\"", 24, false},
        {"null", 24, false},
        {"[-1, 5]", 24, false},
        {"[-1.0, 5, 0]", 24, false},
    };
    for (const auto& c : cases) EXPECT_EQ(area_contains(area, parse_json(c.point), c.unit), c.want) << c.point;
    EXPECT_FALSE(area_contains(Area{}, parse_json("[0, 0, 0]"), 1));
}

}  // namespace
}  // namespace corvane
