#pragma once
// Whether a chosen pair of characters can be moved at all. The rules run in a
// fixed order and the first that fails gives the refusal the user sees.
#include <cstddef>
#include <vector>

#include "storage/rel_path.h"
#include "storage/world_storage.h"

namespace corvane {

// Applies every compatibility rule to the source and target characters, whose
// save paths are relative to their world folders. Only reads. Throws the
// refusal of the first rule that fails, or the read or parse failure met.
void apply_compatibility_rules(const WorldStorage& source, const WorldStorage& target,
                               const RelPath& source_save, const RelPath& target_save);

// The number of character saves among `paths`: files directly in the world
// folder whose extension is exactly "sav".
std::size_t count_character_saves(const std::vector<RelPath>& paths);

}  // namespace corvane
