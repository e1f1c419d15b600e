/*
 * Turns parameters into two finished worlds on disk: both are planned first, then written one
 * after the other with a shared set of dictionaries. The helpers name the paths, scale the
 * parameters and measure a folder.
 */
#include "world_gen.h"

#include <fmt/format.h>

#include <exception>

#include "core/error.h"
#include "game_format.h"
#include "plan.h"
#include "world_writer.h"

namespace corvane::bench {

GeneratedPair world_pair_layout(const std::filesystem::path& out) {
    using namespace gen;
    GeneratedPair pair;
    pair.save_folder = out;
    pair.source_world = out / source_world_name;
    pair.target_world = out / target_world_name;
    pair.source_save = RelPath(save_stem(source_name) + ".sav");
    pair.target_save = RelPath(save_stem(target_name) + ".sav");
    return pair;
}

GeneratedPair generate_world_pair(const std::filesystem::path& out, const WorldGenParams& params) {
    using namespace gen;
    GeneratedPair pair = world_pair_layout(out);
    try {
        std::filesystem::create_directories(out);
        WorldPlan source = plan_source_world(params);
        // Needs the finished source plan, because the target character's tile is derived from the
        // source character's.
        WorldPlan target = plan_target_world(params, source);
        // Empty at first; the first archived world written fills it and the second reuses the
        // result.
        Dictionaries dictionaries;
        pair.source = write_world(pair.source_world, source, params, dictionaries);
        pair.target = write_world(pair.target_world, target, params, dictionaries);
    } catch (const Error&) {
        // Passes the project's own errors on unchanged; other standard exceptions are turned into
        // one below.
        throw;
    } catch (const std::exception& e) {
        fail(fmt::format("generating worlds in {}: {}", out.string(), e.what()));
    }
    return pair;
}

WorldGenParams scaled_world(const WorldGenParams& base, int factor) {
    // Finds the whole square root, rounded down: 4 gives 2, 10 gives 3.
    int side = 1;
    while ((side + 1) * (side + 1) <= factor) ++side;
    WorldGenParams params = base;
    params.overmaps_per_side = base.overmaps_per_side * side;
    params.map_files = base.map_files * factor;
    params.npcs = base.npcs * factor;
    params.missions = base.missions * factor;
    return params;
}

std::pair<std::uint64_t, std::uint64_t> folder_usage(const std::filesystem::path& folder) {
    std::uint64_t files = 0, bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Directories are walked through but not counted.
        if (entry.is_regular_file()) {
            ++files;
            bytes += entry.file_size();
        }
    }
    return {files, bytes};
}

}  // namespace corvane::bench
