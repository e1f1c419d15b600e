#include "storage/transaction.h"

#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "storage/world_tree.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view changed_before_begin = "目标存档在预检查后发生变化，请重新预检查";
constexpr std::string_view changed_while_staging = "目标存档在建立暂存副本时发生变化，请重新预检查";
constexpr std::string_view changed_before_commit = "target changed during migration";
constexpr std::string_view ambiguous_state = "ambiguous transaction; retain all files for recovery";
constexpr std::string_view journal_suffix = ".journal.json";

// The folder holding `path`, or none for an empty path or a bare root.
std::optional<fs::path> parent_of(const fs::path& path) {
    if (!path.has_relative_path()) return std::nullopt;
    return path.parent_path();
}

bool is_valid_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

// Anything at all under this name, a dangling link included.
bool anything_at(const fs::path& path) {
    try {
        file_kind(path, false);
        return true;
    } catch (const Error&) {
        return false;
    }
}

bool is_real_folder(const fs::path& path) {
    try {
        return path_exists(path) && file_kind(path, false) == FileKind::directory;
    } catch (const Error&) {
        return false;
    }
}

// Makes the staging copy's folder entries durable before it is swapped in:
// its files were flushed as they were written, but the names that link them
// into their folders live in the folders themselves. A stage that cannot be
// walked is left for the swap to report.
void flush_stage_folders(const fs::path& stage) {
    std::vector<RelPath> files;
    try {
        files = walk_world(stage);
    } catch (const Error&) {
        return;
    }
    // The stage's own name in the transaction folder too.
    std::set<fs::path> folders{stage, stage.parent_path()};
    for (const RelPath& file : files) {
        // Every folder between the file and the stage.
        fs::path folder = file.under(stage).parent_path();
        while (folder != stage && folder.has_relative_path() && folders.insert(folder).second)
            folder = folder.parent_path();
    }
    for (const fs::path& folder : folders) flush_folder(folder);
}

void set_phase_and_write(Journal& journal, std::string_view phase, const fs::path& journal_path) {
    journal.phase = phase;
    write_journal(journal_path, journal);
}

}  // namespace

fs::path transaction_folder(const fs::path& canonical_target, std::string_view id) {
    const auto save_folder = parent_of(canonical_target);
    if (!save_folder) fail("target parent");
    const auto game_folder = parent_of(*save_folder);
    if (!game_folder) fail("save parent");
    return *game_folder / "velmora-backups" / fs::path(std::string(id));
}

Transaction begin_transaction(const fs::path& target, const fs::path& state_dir,
                              std::string_view id, std::string_view expected) {
    if (world_fingerprint(target) != expected) fail(std::string(changed_before_begin));
    if (!is_valid_id(id)) fail("invalid transaction id");

    const fs::path canonical_target = canonical_path(target);
    const fs::path folder = transaction_folder(canonical_target, id);
    if (anything_at(folder)) fail("transaction already exists");
    fault_point(fmt::format("create {}", display_path(folder)));
    // Durable at once: the backup will live here.
    make_directories_durable(folder);

    Transaction transaction;
    transaction.journal.target = canonical_target;
    transaction.journal.stage = folder / "stage";
    transaction.journal.backup = folder / "original";
    transaction.journal.phase = journal_phase::staging;
    transaction.journal.expected = expected;
    transaction.journal_path = state_dir / fmt::format("{}{}", id, journal_suffix);
    write_journal(transaction.journal_path, transaction.journal);

    const Journal& journal = transaction.journal;
    fault_point(fmt::format("copy {} -> {}", display_path(journal.target),
                            display_path(journal.stage)));
    copy_tree(journal.target, journal.stage);

    const std::vector<FingerprintResult> copied = world_fingerprints({journal.target, journal.stage});
    const WorldFingerprint& target_after = copied[0].get();
    const WorldFingerprint& stage_copy = copied[1].get();
    if (target_after != expected || stage_copy != expected)
        fail(std::string(changed_while_staging));
    return transaction;
}

std::vector<std::string> commit_transaction(Journal journal, const fs::path& journal_path) {
    if (world_fingerprint(journal.target) != journal.expected)
        fail(std::string(changed_before_commit));
    flush_stage_folders(journal.stage);

    set_phase_and_write(journal, journal_phase::prepared, journal_path);
    rename_folder(journal.target, journal.backup);
    set_phase_and_write(journal, journal_phase::backed_up, journal_path);

    try {
        rename_folder(journal.stage, journal.target);
    } catch (const RenameNotFlushed&) {
        // The staged world is in the target's place; only the flush after the
        // rename failed, so the swap stands.
    } catch (const Error& swap_error) {
        try {
            rename_folder(journal.backup, journal.target);
        } catch (const RenameNotFlushed&) {
            // The old world is back in place; only the flush failed.
        } catch (const Error& restore_error) {
            fail(fmt::format("提交失败：{}；恢复原目标也失败：{}；备份：{}", swap_error.full_text(),
                             restore_error.full_text(), display_path(journal.backup)));
        }
        throw;
    }

    // The staged world is in place: the commit has happened whatever follows.
    std::vector<std::string> warnings;
    try {
        set_phase_and_write(journal, journal_phase::complete, journal_path);
    } catch (const Error& e) {
        warnings.push_back(fmt::format("存档已提交，但完成日志写入失败：{}；日志：{}", e.full_text(),
                                       display_path(journal_path)));
    }
    return warnings;
}

void recover_transaction(const fs::path& journal_path) {
    Journal journal = read_journal(journal_path);
    if (journal.phase == journal_phase::complete || journal.phase == journal_phase::rolled_back)
        return;

    // From here on only the disk decides.
    const bool target_exists = path_exists(journal.target);
    const bool backup_exists = path_exists(journal.backup);
    const bool backup_is_folder = is_real_folder(journal.backup);
    const bool stage_exists = path_exists(journal.stage);

    if (!target_exists && backup_is_folder) {
        // The target was moved aside and the stage never took its place.
        try {
            rename_folder(journal.backup, journal.target);
        } catch (const RenameNotFlushed&) {
            // The old world is back in place; only the flush failed.
        }
        set_phase_and_write(journal, journal_phase::rolled_back, journal_path);
    } else if (target_exists && backup_is_folder && !stage_exists) {
        // The swap finished.
        set_phase_and_write(journal, journal_phase::complete, journal_path);
    } else if (target_exists && !backup_exists) {
        // The target was never moved.
        set_phase_and_write(journal, journal_phase::rolled_back, journal_path);
    } else {
        fail(std::string(ambiguous_state));
    }
}

void scan_recovery_records(const fs::path& state_dir) {
    make_directories_durable(state_dir);
    for (const std::string& name : list_directory(state_dir)) {
        if (name.size() >= journal_suffix.size() && name.ends_with(journal_suffix))
            recover_transaction(state_dir / name);
    }
}

}  // namespace corvane
