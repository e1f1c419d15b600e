#pragma once
// The default source and target worlds where a transfer can run on them:
// inside "game/save/" of a folder, so that the transaction folder
// "game/velmora-backups" lies beside the save folder, and the
// recovery-records folder "state" beside the game folder.
#include <filesystem>

#include "migration/options.h"
#include "storage/world_tree.h"
#include "support/fixture_worlds.h"
#include "support/world_builder.h"
#include "transfer/precheck.h"

namespace corvane::testing {

struct TransferSaves {
    TempDir dir;
    // The folder holding "game" and "state": `dir` unless given.
    std::filesystem::path root = dir.path();
    FixtureWorld source = default_source_world();
    FixtureWorld target = default_target_world();
    std::filesystem::path save_folder = root / "game" / "save";
    std::filesystem::path state = root / "state";

    TransferSaves() = default;
    explicit TransferSaves(std::filesystem::path at) : root(std::move(at)) {}

    std::filesystem::path source_path() const { return save_folder / source.folder; }
    std::filesystem::path target_path() const { return save_folder / target.folder; }
    CharacterRef source_ref() const { return {source_path(), source.save.text()}; }
    CharacterRef target_ref() const { return {target_path(), target.save.text()}; }
    // Writes both worlds (again, from scratch).
    void write() const;
    // What a pre-check of the worlds as they are now would hand over.
    PrecheckedTransfer prechecked(const ContentOptions& options = {}) const;
};

// The target world as a successful transfer leaves it: the same migration
// applied to a copy of it.
WorldFingerprint migrated_fingerprint(const TransferSaves& saves, const ContentOptions& options = {});

}  // namespace corvane::testing
