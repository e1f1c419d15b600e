#include "transfer/transfer_runner.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/parallel.h"
#include "core/text.h"
#include "migration/activity.h"
#include "migration/migrate.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "storage/rel_path.h"
#include "storage/transaction.h"
#include "storage/world_storage.h"
#include "storage/world_tree.h"
#include "transfer/guard.h"
#include "transfer/result_record.h"
#include "platform/path_text.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view changed_after_precheck = "存档在预检查后发生变化，请重新预检查";
constexpr std::string_view source_changed = "来源存档发生变化";
constexpr std::string_view transfer_in_progress = "另一个转移正在进行";
constexpr std::string_view state_dir_in_world =
    "恢复记录目录 {} 位于世界文件夹 {} 内，请将本工具移到所有世界文件夹之外后重试";

// The full text of whatever was thrown: an Error's message chain, another
// exception's what(), or a fixed text for anything else.
std::string exception_text(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const Error& e) {
        return e.full_text();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The transfer lock; a lock held by another transfer is explained as such.
LockFile acquire_transfer_lock(const fs::path& state_dir) {
    try {
        return LockFile::acquire(state_dir / transfer_lock_name);
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::lock_held) throw;
        throw e.context(std::string(transfer_in_progress));
    }
}


// Migrates into the stage and writes the staged files to disk. Both storages
// live only for this step, so their memory is released before the commit.
MigrationReport migrate_into_stage(const Journal& journal, const PrecheckedTransfer& precheck,
                                   const FaultHook& fault) {
    const WorldStorage source = open_world_storage(precheck.source.world);
    WorldStorage stage = open_world_storage(journal.stage);
    MigrationReport report =
        migrate_character(source, stage, RelPath(display_path(precheck.source.save)),
                          RelPath(display_path(precheck.target.save)), precheck.options);
    fault_point(fault, fmt::format("write staged files {}", display_path(journal.stage)));
    write_changed_archives(stage);
    return report;
}

// The part of a transfer that runs inside a begun transaction: repeats the
// migration into the stage, checks the activities of the reopened stage, checks
// the source world once more and the game guard, commits, and writes
// "result.json" to `state_dir`. The source is checked against `source_files`,
// what its fingerprint was taken over when the transfer began. Once the
// commit has succeeded nothing fails any more: a record that cannot be
// written becomes a warning. The caller rolls the transaction back when this
// throws.
TransferOutcome transfer_in_stage(const Transaction& transaction, const PrecheckedTransfer& precheck,
                                  const FingerprintedFiles& source_files, const fs::path& state_dir,
                                  ProgressReporter& reporter, const TransferEnv& env) {
    const Journal& journal = transaction.journal;
    reporter.send_progress(progress_migrating);
    const MigrationReport report = migrate_into_stage(journal, precheck, env.fault);

    // The stage as the game will read it, from disk.
    check_character_activities(open_world_storage(journal.stage));

    // The source still gives the fingerprint it gave when the transfer
    // began, which was the pre-check's; checked file by file on every core.
    if (!world_unchanged(precheck.source.world, source_files)) fail(std::string(source_changed));
    ensure_game_not_running(env);

    reporter.send_progress(progress_committing);
    TransferOutcome outcome;
    outcome.warnings = commit_transaction(journal, transaction.journal_path, env.fault);
    outcome.backup = journal.backup;

    // The transfer has happened: from here on nothing may turn it into a failure.
    const Outcome<void> recorded = attempt([&] {
        write_json_atomic(state_dir / result_record_name,
                          build_result_record(outcome.backup, report, outcome.warnings), env.fault);
    });
    if (!recorded.ok())
        outcome.warnings.push_back(
            fmt::format("存档已提交，但结果记录写入失败：{}", exception_text(recorded.failure())));
    return outcome;
}

// The canonical form of a folder that may not exist yet: its deepest
// existing ancestor resolved, the missing rest appended ("." and ".." in the
// rest taken as written, since folders yet to be made hold no links).
fs::path resolved_folder(const fs::path& folder) {
    std::vector<fs::path> missing;
    fs::path existing = folder;
    while (!existing.empty() && !path_exists(existing)) {
        if (!existing.filename().empty()) missing.push_back(existing.filename());
        const fs::path parent = existing.parent_path();
        if (parent == existing) break;
        existing = parent;
    }
    if (existing.empty() && !folder.is_absolute()) existing = ".";
    // Nothing of an absolute path exists (a missing drive): it lies in no world.
    if (existing.empty() || !path_exists(existing)) return folder;
    fs::path resolved;
    try {
        resolved = canonical_path(existing);
    } catch (const Error&) {
        // Out of reach: the folder's own creation reports that.
        return folder;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (*it == "..") {
            resolved = resolved.parent_path();
        } else if (*it != ".") {
            resolved /= *it;
        }
    }
    return resolved;
}

// The canonical form of an existing folder; none when it cannot be had.
std::optional<fs::path> existing_canonical(const fs::path& folder) {
    if (!path_exists(folder)) return std::nullopt;
    try {
        return canonical_path(folder);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// `folder` itself or a folder below it: compared component by component.
bool is_within(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

}  // namespace

void ensure_state_dir_outside_worlds(const fs::path& state_dir, const std::vector<fs::path>& worlds,
                                     const std::vector<fs::path>& save_folders) {
    const fs::path state = resolved_folder(state_dir);
    const auto refuse = [&](const fs::path& world) {
        fail(fmt::format(state_dir_in_world, display_path(state_dir), display_path(world)));
    };
    for (const fs::path& world : worlds) {
        const auto canonical = existing_canonical(world);
        if (canonical && is_within(state, *canonical)) refuse(world);
    }
    for (const fs::path& save_folder : save_folders) {
        const auto canonical = existing_canonical(save_folder);
        if (!canonical || state == *canonical || !is_within(state, *canonical)) continue;
        // The save folder's entry that holds the recovery-records folder.
        const fs::path name = *std::next(state.begin(), std::distance(canonical->begin(), canonical->end()));
        const fs::path entry = *canonical / name;
        if (try_file_kind(entry, true) == FileKind::directory && path_exists(entry / "mods.json"))
            refuse(save_folder / name);
    }
}

TransferOutcome run_transfer(const PrecheckedTransfer& precheck, const fs::path& state_dir,
                             ProgressReporter& reporter, const TransferEnv& env) {
    ensure_game_not_running(env);
    ensure_state_dir_outside_worlds(state_dir, {precheck.source.world, precheck.target.world},
                                    {precheck.source.world.parent_path(), precheck.target.world.parent_path()});

    // Durable at once: the journals that will live here must not lose their folder.
    with_context(fmt::format("creating {}", display_path(state_dir)),
                 [&] { make_directories_durable(state_dir); });
    // Held until this function returns, whatever the outcome.
    const LockFile lock = acquire_transfer_lock(state_dir);

    scan_recovery_records(state_dir, env.fault);

    // Both worlds are fingerprinted at once; their results are taken source first.
    const std::vector<Outcome<FingerprintedWorld>> now =
        world_fingerprints({precheck.source.world, precheck.target.world});
    if (now[0].get().fingerprint != precheck.source_fingerprint) fail(std::string(changed_after_precheck));
    if (now[1].get().fingerprint != precheck.target_fingerprint) fail(std::string(changed_after_precheck));

    const std::string id = fmt::format("{}-{}", unix_time_millis(), current_process_id());
    const fs::path journal_path = transaction_journal_path(state_dir, id);

    reporter.send_progress(progress_staging);
    Outcome<TransferOutcome> transferred = attempt([&] {
        const Transaction transaction =
            begin_transaction(precheck.target.world, state_dir, id, precheck.target_fingerprint, env.fault);
        return transfer_in_stage(transaction, precheck, now[0].get().files, state_dir, reporter, env);
    });
    if (transferred.ok()) return std::move(transferred).get();
    const std::exception_ptr& transfer_error = transferred.failure();
    // A begin that failed before its journal existed left nothing behind.
    // Otherwise, whatever went wrong, the target world is settled from the
    // journal now, and the partial staging copy goes with the rollback.
    if (path_exists(journal_path)) {
        const Outcome<void> recovered = attempt([&] { recover_transaction(journal_path, env.fault); });
        if (!recovered.ok())
            fail(fmt::format("转移异常：{}\n恢复异常：{}\n事务日志：{}", exception_text(transfer_error),
                             exception_text(recovered.failure()), display_path(journal_path)));
    }
    std::rethrow_exception(transfer_error);
}

}  // namespace corvane
