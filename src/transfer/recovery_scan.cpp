/*
 * Settles interrupted transfers and then scans the save folder, so the scan reads the worlds as
 * recovery left them. A refused location or a failed recovery is caught and kept as one text,
 * which leads the scan's error lines, while an Error from the scan itself reaches the caller.
 */
#include "transfer/recovery_scan.h"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "storage/scan.h"
#include "storage/scan_records.h"
#include "storage/transaction.h"
#include "transfer/transfer_runner.h"

namespace corvane {

namespace {

constexpr std::string_view recovery_failed = "中断的转移未能恢复：{}；恢复记录目录：{}";

}  // namespace

bool settle_interrupted_transfers(const std::filesystem::path& state_dir,
                                  std::vector<SettledTransaction>& settled, const TransferEnv& env) {
    if (!path_exists(state_dir)) return false;
    // Held until return, so the lock covers the whole recovery below.
    const std::optional<LockFile> lock = LockFile::try_acquire(state_dir / transfer_lock_name);
    if (!lock) return false;
    scan_recovery_records(state_dir, settled, env.fault);
    return true;
}

ScanResult scan_after_recovery(const std::filesystem::path& save_folder,
                               const std::filesystem::path& state_dir, const TransferEnv& env) {
    std::optional<std::string> recovery_error;
    // Declared outside the try so that entries appended before a recovery throws still reach the
    // result.
    std::vector<SettledTransaction> settled;
    try {
        // The lock taken to settle would change a world of the save folder.
        ensure_state_dir_outside_worlds(state_dir, {}, {save_folder});
    } catch (const Error& e) {
        recovery_error = e.full_text();
    }
    if (!recovery_error) {
        try {
            // The return value is ignored: a missing folder or a held lock adds no error line.
            settle_interrupted_transfers(state_dir, settled, env);
        } catch (const Error& e) {
            recovery_error = fmt::format(recovery_failed, e.full_text(), display_path(state_dir));
        }
    }
    ScanResult scan = scan_save_folder(save_folder);
    if (recovery_error) scan.errors.insert(scan.errors.begin(), std::move(*recovery_error));
    scan.settled = std::move(settled);
    return scan;
}

}  // namespace corvane
