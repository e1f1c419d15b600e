#pragma once
// Synthetic world saves of the game for benchmarks: a source world whose
// character carries missions, mission items, followers and a history of
// finished missions, and a fresh target world with one character, laid out so
// that a migration between them passes every check.
//
//     WorldGenParams params;                 // the default large world
//     GeneratedPair pair = generate_world_pair("/tmp/saves", params);
//     WorldStorage source = open_world_storage(pair.source_world);
//
// Layout below the save folder `out`:
//   "Ashgrove/"   the source world, character "Mara Voss" (id 1)
//   "Fernmoor/"   the target world, character "Ilse Brandt" (id 4)
// Each world holds "mods.json", "master.gsav", "worldoptions.json", its one
// character save "#<base64 name>.sav" with its side files, a square grid of
// overmaps "o.X.Y" with 21 run-length coded layers (levels -10 to 10), and map
// files "maps/SX.SY.Z/X.Y.Z.map". Archived worlds keep every overmap in
// "overmaps/o.X.Y.zzip" and every map segment in "maps/SX.SY.Z.zzip", compressed
// with "overmaps.dict" and "maps.dict", which are trained on the world's own
// content; loose worlds keep the files as they are and have no dictionaries.
//
// Every identifier of a world (character ids, item, monster and vehicle uids,
// mission uids) lies below the matching counter of its "master.gsav". The
// source character's missions, their givers, targets and items all lie well
// inside the overmap grid, so the area a migration gathers, and its image in
// the target world, stays inside the overmaps both worlds hold. The one faction
// camp of the source world lies far from all of it.
//
// Everything is a deterministic function of the parameters (seed included).
// This header is the generator's interface; the files beside it are its parts,
// built into the library corvane_world_gen.
#include <cstdint>
#include <filesystem>
#include <utility>

#include "storage/rel_path.h"

namespace corvane::bench {

struct WorldGenParams {
    // The source world's overmaps form a square of this many per side; the
    // target world has the same grid (a fresh world that has generated the
    // overmaps a migration's destination needs).
    int overmaps_per_side = 5;
    // Map files of the source world (at least the ones its missions need); the
    // target world gets one in twenty, at least the 27 around its character.
    int map_files = 40000;
    // NPCs standing on the source world's overmaps; the target gets a quarter.
    int npcs = 300;
    // Missions in the source character's lists; the NPCs of its settlements
    // offer a few more.
    int missions = 40;
    // Archives and dictionaries, or loose files.
    bool archived = true;
    std::uint64_t seed = 1;
};

// What one generated world holds.
struct WorldFigures {
    std::uint64_t overmaps = 0;
    std::uint64_t map_files = 0;
    std::uint64_t npcs = 0;
    // Missions in "master.gsav".
    std::uint64_t missions = 0;
    // Uncompressed JSON text of every game file.
    std::uint64_t json_bytes = 0;
    // Files and bytes on disk.
    std::uint64_t files = 0;
    std::uint64_t disk_bytes = 0;
};

struct GeneratedPair {
    std::filesystem::path save_folder;
    std::filesystem::path source_world;
    std::filesystem::path target_world;
    RelPath source_save;
    RelPath target_save;
    WorldFigures source;
    WorldFigures target;
};

// Where generate_world_pair puts the two worlds below `out`; touches nothing
// and leaves the figures zero.
GeneratedPair world_pair_layout(const std::filesystem::path& out);

// Writes a source world and a fresh target world into the save folder `out`
// (created when missing; the two world folders are replaced when present).
// Throws corvane::Error on any failure.
GeneratedPair generate_world_pair(const std::filesystem::path& out, const WorldGenParams& params);

// `base` grown `factor` times in every count: overmaps per side times
// sqrt(factor) (so factor should be a square: 1, 4, 16, ...), map files, NPCs
// and missions times factor.
WorldGenParams scaled_world(const WorldGenParams& base, int factor);

// Files and bytes below `folder`.
std::pair<std::uint64_t, std::uint64_t> folder_usage(const std::filesystem::path& folder);

}  // namespace corvane::bench
