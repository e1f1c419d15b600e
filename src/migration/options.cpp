/*
 * Turns two player locations into the shared placement offsets, and the user's choices into the
 * switches that apply once missions are known to need their surroundings.
 */
#include "migration/options.h"

#include "core/error.h"

namespace corvane {

MigrationOffsets compute_offsets(const Point3& source_location, const Point3& target_location) {
    MigrationOffsets out;
    const std::int64_t sx = tile_of_square(source_location.x);
    const std::int64_t sy = tile_of_square(source_location.y);
    out.origin = {sx, sy, source_location.z};
    // Overmap-tile coordinates of map squares lie within +-INT64_MAX / 24, so
    // their difference always fits; only the square offset can overflow.
    out.dx = tile_of_square(target_location.x) - sx;
    out.dy = tile_of_square(target_location.y) - sy;
    out.square = {checked_mul(out.dx, squares_per_overmap_tile), checked_mul(out.dy, squares_per_overmap_tile), 0};
    // These products need no check: the multiplication by 24 above has already succeeded, so twice
    // the same offset fits. A dx of 8 gives 192 squares and 16 submaps.
    out.submap = {out.dx * submaps_per_overmap_tile, out.dy * submaps_per_overmap_tile, 0};
    return out;
}

EffectiveSwitches effective_switches(const ContentOptions& options, bool needs_area) {
    return {
        .base_terrain = options.base_terrain || needs_area,
        .vehicles = options.vehicles || needs_area,
        .npcs = options.npcs || needs_area,
        .monsters = options.monsters_and_pets || needs_area,
        .strip = options.strip_equipment,
    };
}

}  // namespace corvane
