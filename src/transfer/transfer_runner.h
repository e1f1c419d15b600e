#pragma once
// The transfer runner: carries out for real a transfer that a pre-check has
// simulated, inside a journaled transaction.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/precheck.h"

namespace corvane {

// The result of a committed transfer.
struct TransferOutcome {
    // The transaction's "original" folder, where the old target world now lies.
    std::filesystem::path backup;
    // In this order: the commit's warning when the journal could not be marked
    // "complete", then the warning that the result record could not be written.
    // Empty unless one of these writes failed.
    std::vector<std::string> warnings;

    bool operator==(const TransferOutcome&) const = default;
};

// The caller's sink for the stage texts of a running transfer.
class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;
    // Shows `text` as the current stage. Returns at once and never throws.
    virtual void send_progress(std::string_view text) = 0;
};

// Stage texts, reported in this order.
inline constexpr std::string_view progress_staging = "正在备份目标并建立暂存副本…";
inline constexpr std::string_view progress_migrating = "正在转移角色、地图及关联任务…";
inline constexpr std::string_view progress_committing = "正在提交存档…";

// The file held exclusively in the recovery-records folder while a transfer runs.
inline constexpr std::string_view transfer_lock_name = "transfer.lock";

// Fails, before anything is written, when `state_dir` (the recovery-records
// folder, which need not exist yet) lies in or below one of `worlds`, or in or
// below a world folder (a folder holding "mods.json") directly inside one of
// `save_folders`: its lock and journals would change that world. The text,
// "恢复记录目录 {state_dir} 位于世界文件夹 {world} 内，请将本工具移到所有世界文件夹之外后重试",
// names both folders. Worlds and save folders that do not exist are passed over.
void ensure_state_dir_outside_worlds(const std::filesystem::path& state_dir,
                                     const std::vector<std::filesystem::path>& worlds,
                                     const std::vector<std::filesystem::path>& save_folders);

// Refuses while the game runs; refuses a `state_dir` inside either world or
// inside a world folder of their save folders (ensure_state_dir_outside_worlds);
// holds "transfer.lock" in `state_dir` (the
// recovery-records folder, created if missing) with no sharing for the whole
// run; settles interrupted transactions; refuses when either world's
// fingerprint differs from the pre-check's; then begins a transaction, repeats
// the migration on the staging copy, commits and writes "result.json". A
// failure once the transaction's journal exists (inside begin included) rolls
// it back from its journal at once. The guard reads `env`'s process list;
// `env.fault` sees every change to the disk, the staged files announced as
// "write staged files <stage>". Throws Error on failure.
TransferOutcome run_transfer(const PrecheckedTransfer& precheck,
                             const std::filesystem::path& state_dir, ProgressReporter& reporter,
                             const TransferEnv& env = {});

}  // namespace corvane
