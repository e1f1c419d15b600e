#pragma once
// The pre-check: a full dry run of a transfer on in-memory storages of the two
// worlds, with fingerprints of both taken before and after.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "migration/options.h"

namespace corvane {

// One chosen character: its world folder and its save file relative to it.
struct CharacterRef {
    // The world folder, as the scan record gives it.
    std::filesystem::path world;
    // The save file relative to `world`: a bare file name.
    std::filesystem::path save;

    bool operator==(const CharacterRef&) const = default;
};

// What a transfer needs of a successful pre-check: the selection, the
// fingerprints the worlds must still have, and the options to repeat.
struct PrecheckedTransfer {
    CharacterRef source;
    CharacterRef target;
    // The source world's fingerprint, taken before the dry run.
    std::string source_fingerprint;
    // The target world's fingerprint, taken before the dry run; the transaction
    // records it as the journal's expected fingerprint.
    std::string target_fingerprint;
    ContentOptions options;

    bool operator==(const PrecheckedTransfer&) const = default;
};

// The result of one pre-check: what the transfer needs, then what the dry
// run's migration returned (the counts and the warnings), which the window
// keeps apart for display. A plain value: it holds no open file or storage.
struct PrecheckReport : PrecheckedTransfer {
    MigrationReport report;

    bool operator==(const PrecheckReport&) const = default;
};

// Splits a report into what the transfer needs and the migration report.
inline std::pair<PrecheckedTransfer, MigrationReport> split_precheck_report(PrecheckReport r) {
    MigrationReport report = std::move(r.report);
    return {std::move(static_cast<PrecheckedTransfer&>(r)), std::move(report)};
}

// Refuses while the game runs and when both characters lie in the same world
// (canonical paths: "来源与目标不能是同一世界"), fingerprints both worlds, runs
// the migration with its writes kept in memory, fingerprints both worlds again
// ("存档发生变化，请重新预检查" when either changed) and returns the report.
// A world folder that is missing fails with "IO error for operation on
// {folder}: {system error}". Nothing is written to disk. Throws Error on any
// failure.
PrecheckReport run_precheck(const CharacterRef& source, const CharacterRef& target,
                            const ContentOptions& options);

// Test seam: when set, run_precheck calls the hook once the dry run has
// succeeded, before the worlds are fingerprinted again, so that a test can
// change a world "during" the dry run. Unset by default.
using PrecheckHook = std::function<void()>;
void set_precheck_dry_run_hook(PrecheckHook hook);

}  // namespace corvane
