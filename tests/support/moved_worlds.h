#pragma once
// The default fixture worlds laid onto each other as a transfer moves the
// source player's surroundings: by (10, 15) overmap tiles, from the source
// player's tile (2, 2) onto the target player's (12, 17). The map tests build
// their own fixtures on this one.
#include "migration/gathering.h"
#include "migration/options.h"
#include "storage/world_storage.h"
#include "support/fixture_worlds.h"

namespace corvane::test_support {

struct MovedWorlds {
    FixtureSaveFolder saves;
    MissionGathering gathering;
    MigrationOffsets offsets = compute_offsets(source_player_square, target_player_square);
    WorldStorage target;

    // Writes both worlds and opens the target.
    void write_and_open_target() {
        saves.write();
        target = saves.open_target();
    }
};

}  // namespace corvane::test_support
