#pragma once
// The migration itself: moves the source character, with the chosen content of
// its surroundings and every mission depending on them, into the target world,
// where it takes the place of the target character.
#include "migration/options.h"
#include "storage/rel_path.h"
#include "storage/world_storage.h"

namespace corvane {

// Reads both worlds through their storages and writes only into
// `target_storage`. On error the target storage holds whatever was written
// before the failure and the caller must discard it.
MigrationReport migrate_character(const WorldStorage& source_storage, WorldStorage& target_storage,
                                  const RelPath& source_save, const RelPath& target_save,
                                  const ContentOptions& options);

}  // namespace corvane
