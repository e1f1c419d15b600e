#pragma once
// What the user chose to move with the character, what one migration did, and
// the placement figures that every migration step shares.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "migration/coords.h"

namespace corvane {

// The content chosen to move with the character. All off by default.
struct ContentOptions {
    bool base_terrain = false;
    bool vehicles = false;
    bool npcs = false;
    bool monsters_and_pets = false;
    bool strip_equipment = false;

    friend bool operator==(const ContentOptions&, const ContentOptions&) = default;
};

// What one migration did. Field order is the order of its JSON form.
struct MigrationReport {
    std::uint64_t maps = 0;
    std::uint64_t vehicles = 0;
    std::uint64_t npcs = 0;
    std::uint64_t monsters = 0;
    std::uint64_t missions = 0;
    std::uint64_t extra_cells = 0;
    std::vector<std::string> warnings;

    friend bool operator==(const MigrationReport&, const MigrationReport&) = default;
};

// The number of an area's columns beyond the 3 x 3 block every area starts with.
constexpr std::uint64_t extra_cells_of(std::size_t area_size) {
    return area_size > 9 ? static_cast<std::uint64_t>(area_size - 9) : 0;
}

// Placement of the source player's overmap tile onto the target player's.
// Content moves by whole overmap tiles in x and y and never changes level.
struct MigrationOffsets {
    // The source player's overmap tile, at the level of its location.
    Point3 origin;
    // Overmap-tile offset.
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    // (24 dx, 24 dy, 0), for positions in map squares.
    Point3 square;
    // (2 dx, 2 dy, 0), for submap "coordinates".
    Point3 submap;

    friend bool operator==(const MigrationOffsets&, const MigrationOffsets&) = default;
};

// Offsets from the players' "location" values (map squares); the target's level
// plays no part. Fails with "coordinate out of range" when an offset does not
// fit a signed 64-bit integer.
MigrationOffsets compute_offsets(const Point3& source_location, const Point3& target_location);

// The switches a migration actually applies: a mission that needs its
// surroundings forces everything on but the strip switch.
struct EffectiveSwitches {
    bool base_terrain = false;
    bool vehicles = false;
    bool npcs = false;
    bool monsters = false;
    bool strip = false;

    friend bool operator==(const EffectiveSwitches&, const EffectiveSwitches&) = default;
};

EffectiveSwitches effective_switches(const ContentOptions& options, bool needs_area);

}  // namespace corvane
