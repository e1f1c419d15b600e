/*
 * Grows areas by 3 x 3 blocks of columns and tests JSON points against them.
 */
#include "migration/area.h"

#include "migration/coords.h"

namespace corvane {

void add_area_block(Area& area, std::int64_t x, std::int64_t y) {
    for (std::int64_t i = -1; i <= 1; ++i) {
        std::int64_t cx = 0;
        if (__builtin_add_overflow(x, i, &cx)) continue;
        for (std::int64_t j = -1; j <= 1; ++j) {
            std::int64_t cy = 0;
            if (__builtin_add_overflow(y, j, &cy)) continue;
            area.insert({cx, cy});
        }
    }
}

bool area_contains(const Area& area, const Json& point, std::int64_t unit) {
    const auto p = try_parse_point3(point);
    if (!p) return false;
    // Rounding down keeps negative squares in their own tile: with unit 24, x = -1 falls in column
    // -1, not 0.
    return area.contains({floor_div(p->x, unit), floor_div(p->y, unit)});
}

}  // namespace corvane
