#pragma once
// The save-folder scan as the window runs it: transfers that a crash
// interrupted are settled first, so that a target world left half moved (it
// lies in its transaction folder until recovery moves it back) is listed again.
#include <filesystem>
#include <vector>

#include "storage/scan_records.h"
#include "storage/transaction.h"
#include "transfer/transfer_env.h"

namespace corvane {

// Runs the recovery of interrupted transactions over `state_dir` (the
// recovery-records folder), holding "transfer.lock" as a transfer does, and
// appends each transaction it settles to `settled`. Returns false, having done
// nothing, when `state_dir` does not exist (no transaction ever began there)
// or when another process holds the lock: that process is running a
// transfer, which settles earlier transactions before its own and its own
// when it fails. Throws the recovery's error. `env.fault` sees the recovery's
// changes to the disk.
bool settle_interrupted_transfers(const std::filesystem::path& state_dir,
                                  std::vector<SettledTransaction>& settled, const TransferEnv& env = {});

// settle_interrupted_transfers, then scan_save_folder (storage/scan.h); the
// result's `settled` lists the transactions settled. A recovery that fails
// does not stop the scan: its error becomes the first error line,
// "中断的转移未能恢复：{:#}；恢复记录目录：{}". A `state_dir` inside a world
// folder of `save_folder` is not settled, and the refusal of
// ensure_state_dir_outside_worlds (transfer/transfer_runner.h) becomes the
// first error line instead.
ScanResult scan_after_recovery(const std::filesystem::path& save_folder,
                               const std::filesystem::path& state_dir, const TransferEnv& env = {});

}  // namespace corvane
