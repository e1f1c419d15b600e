#pragma once
// The journaled transaction through which a transfer changes a target world:
// begin makes a staging copy, commit swaps it into the target's place by two
// folder renames (the old world becomes the backup), and recovery settles an
// interrupted transaction from its journal and the disk. Nothing here ever
// deletes a world, a backup or a journal; the staging copy of a transaction
// settled as rolled back, being only a copy of a target that stands in place,
// is removed.
//
// Each operation takes a FaultHook (platform/durable.h), empty by default,
// that sees every change it makes to the disk: the journal writes and the
// renames of platform/durable.h, and "create <transaction folder>", "copy
// <target> -> <stage>", "remove <stage>" of its own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/durable.h"
#include "storage/journal.h"

namespace corvane {

struct Transaction {
    // The journal as last written.
    Journal journal;
    // Where the journal file lies: "<id>.journal.json" in the recovery-records folder.
    std::filesystem::path journal_path;
};

// Where the journal of transaction `id` lies: "<id>.journal.json" in `state_dir`.
std::filesystem::path transaction_journal_path(const std::filesystem::path& state_dir,
                                               std::string_view id);

// The folder of transaction `id` for a target world given in canonical form:
// "velmora-backups/<id>" in the game folder, the parent of the target's parent.
// Throws "target parent" / "save parent" when the target has no parent /
// no grandparent.
std::filesystem::path transaction_folder(const std::filesystem::path& canonical_target,
                                         std::string_view id);

// Checks the target against `expected`, validates `id` (ASCII letters, digits
// and "-" only), creates the transaction folder, writes the journal with phase
// "staging" to `state_dir` and copies the target world to the stage. The
// target world itself is only read. A failure before the journal exists
// leaves no transaction folder; a later one leaves the journal "staging" for
// recovery to settle.
Transaction begin_transaction(const std::filesystem::path& target,
                              const std::filesystem::path& state_dir, std::string_view id,
                              std::string_view expected, const FaultHook& fault = {});

// Swaps the staged world into the target's place: the target is renamed to the
// backup, then the stage to the target, with the journal written before each
// step. Returns the warnings: empty, or the one text saying that the commit
// succeeded but the journal could not be marked "complete".
std::vector<std::string> commit_transaction(Journal journal, const std::filesystem::path& journal_path,
                                            const FaultHook& fault = {});

// A transaction that recovery has just settled: its target world and the
// final phase written, "complete" (the transfer stands) or "rolled_back" (the
// target world is as it was before the transfer).
struct SettledTransaction {
    std::filesystem::path target;
    JournalPhase phase = JournalPhase::rolled_back;

    bool operator==(const SettledTransaction&) const = default;
};

// Settles the transaction of the journal at `journal_path`. First the journal
// must be one this tool wrote: named "<id>.journal.json" with a valid id,
// readable, and its stage and backup exactly "stage" and "original" in
// transaction_folder(target, id). Otherwise it fails with a text that names
// the journal, says why and what the user can do, and touches nothing.
// Final phases are then left alone; otherwise the disk decides whether the
// swap finished ("complete"), never began ("rolled_back"), or stopped half
// way (the backup is renamed back, "rolled_back"). Any other state fails with
// "ambiguous transaction; retain all files for recovery" and touches nothing.
// Rolled back, the staging copy is removed (before the journal is written, so
// that a full disk gets room), also later for a journal already "rolled_back"
// whose stage is still there. A journal that cannot be written for a full disk
// fails with "磁盘空间不足，无法写入恢复记录，请清理该目录所在的磁盘后重试：{folder}".
// Returns the transaction when this call settled it; none when its journal
// was final already.
std::optional<SettledTransaction> recover_transaction(const std::filesystem::path& journal_path,
                                                      const FaultHook& fault = {});

// Creates `state_dir` if needed and recovers every "*.journal.json" in it;
// the first failure ends the scan. Each transaction settled is appended to
// `settled` at once, so that the caller learns of those settled before a
// failure too.
void scan_recovery_records(const std::filesystem::path& state_dir, std::vector<SettledTransaction>& settled,
                           const FaultHook& fault = {});
void scan_recovery_records(const std::filesystem::path& state_dir, const FaultHook& fault = {});

}  // namespace corvane
