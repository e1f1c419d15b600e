#pragma once
// Writing one world from its plan.
#include <filesystem>
#include <memory>
#include <string>

#include "plan.h"
#include "world_gen.h"

namespace corvane::bench::gen {

// The zstd dictionaries of archived worlds: trained on the first world
// written and shared with the second.
struct Dictionaries {
    std::shared_ptr<const std::string> maps;
    std::shared_ptr<const std::string> overmaps;
};

// Writes one world from its plan. Identifiers are taken from the plan's
// counters in a fixed order: the character save, the overmaps, the map files;
// "master.gsav" records the counters last. `dictionaries` are trained on this
// world's content when empty (archived worlds only).
WorldFigures write_world(const std::filesystem::path& folder, WorldPlan& plan, const WorldGenParams& params,
                         Dictionaries& dictionaries);

}  // namespace corvane::bench::gen
