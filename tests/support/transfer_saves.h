#pragma once
// The default source and target worlds where a transfer can run on them:
// inside "game/save/" of a folder, so that the transaction folder
// "game/velmora-backups" lies beside the save folder, and the
// recovery-records folder "state" beside the game folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "migration/options.h"
#include "platform/path_text.h"
#include "storage/world_tree.h"
#include "support/fixture_worlds.h"
#include "support/transactions.h"
#include "support/world_builder.h"
#include "transfer/precheck.h"
#include "transfer/transfer_runner.h"

namespace corvane::test_support {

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

    // The worlds' and saves' names are UTF-8 text (Chinese ones too).
    std::filesystem::path source_path() const { return save_folder / path_from_utf8(source.folder); }
    std::filesystem::path target_path() const { return save_folder / path_from_utf8(target.folder); }
    CharacterRef source_ref() const { return {source_path(), path_from_utf8(source.save.text())}; }
    CharacterRef target_ref() const { return {target_path(), path_from_utf8(target.save.text())}; }
    // Writes both worlds (again, from scratch).
    void write() const;
    // What a pre-check of the worlds as they are now would hand over.
    PrecheckedTransfer prechecked(const ContentOptions& options = {}) const;

    std::filesystem::path backups() const { return backups_folder(root / "game"); }
    // The transaction folders, by name.
    std::vector<std::string> transactions() const { return entry_names(root / "game" / "velmora-backups"); }
    // The recovery-records folder's entries, by name.
    std::vector<std::string> state_entries() const { return entry_names(state); }
};

// A pre-check as the text arguments of a child process (source world and
// save, target world and save, both fingerprints), followed by `more`; and
// back, with the content switches `options`.
std::vector<std::string> precheck_args(const PrecheckedTransfer& precheck, const std::vector<std::string>& more);
PrecheckedTransfer precheck_from_args(const std::vector<std::string>& args, const ContentOptions& options);

// Keeps every progress text a transfer sends.
struct RecordingReporter : ProgressReporter {
    std::vector<std::string> texts;
    void send_progress(std::string_view text) override { texts.emplace_back(text); }
};

// The target world as a successful transfer leaves it: the same migration
// applied to a copy of it.
WorldFingerprint migrated_fingerprint(const TransferSaves& saves, const ContentOptions& options = {});

}  // namespace corvane::test_support
