#include "transfer/transfer_runner.h"

#include <exception>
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
    } catch (const LockHeld& e) {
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

}  // namespace

TransferOutcome run_transfer(const PrecheckedTransfer& precheck, const fs::path& state_dir,
                             ProgressReporter& reporter, const TransferEnv& env) {
    ensure_game_not_running(env);

    // Durable at once: the journals that will live here must not lose their folder.
    make_directories_durable(state_dir);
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
