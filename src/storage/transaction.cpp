#include "storage/transaction.h"

#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "storage/world_tree.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view changed_before_begin = "目标存档在预检查后发生变化，请重新预检查";
constexpr std::string_view changed_while_staging = "目标存档在建立暂存副本时发生变化，请重新预检查";
constexpr std::string_view changed_before_commit = "target changed during migration";
constexpr std::string_view ambiguous_state = "ambiguous transaction; retain all files for recovery";
constexpr std::string_view journal_suffix = ".journal.json";
constexpr std::string_view recovery_disk_full =
    "磁盘空间不足，无法写入恢复记录，请清理该目录所在的磁盘后重试：{}";
// A journal that recovery does not act on: why (the first placeholder) and
// which journal (the second).
constexpr std::string_view journal_not_used =
    "事务日志{}，未做任何改动，请核对该日志及其所指的文件夹，确认不再需要后将其移出恢复记录目录：{}";
constexpr std::string_view journal_name_foreign = "的文件名不是本工具的事务编号";
constexpr std::string_view journal_unreadable = "无法读取（{}）";
constexpr std::string_view journal_folders_foreign = "所记的暂存或备份文件夹不是该事务的文件夹";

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
bool anything_at(const fs::path& path) { return try_file_kind(path, false).has_value(); }

// A folder itself, not a link to one.
bool is_real_folder(const fs::path& path) { return try_file_kind(path, false) == FileKind::directory; }

// Renames a folder. A rename whose flush failed afterwards has taken place
// all the same and counts as done.
void rename_folder_even_if_unflushed(const fs::path& from, const fs::path& to, const FaultHook& fault) {
    try {
        rename_folder(from, to, fault);
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::rename_not_flushed) throw;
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

void set_phase_and_write(Journal& journal, JournalPhase phase, const fs::path& journal_path,
                         const FaultHook& fault) {
    journal.phase = phase;
    write_journal(journal_path, journal, fault);
}

// The context of a failed journal write of begin and commit: the journal.
std::string writing_journal(const fs::path& journal_path) {
    return fmt::format("writing {}", display_path(journal_path));
}

// Recovery's journal write. A full disk is said as such, with the folder
// whose disk needs room: until then no transfer can start.
SettledTransaction write_settled_phase(Journal& journal, JournalPhase phase, const fs::path& journal_path,
                                       const FaultHook& fault) {
    try {
        set_phase_and_write(journal, phase, journal_path, fault);
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::disk_full) throw;
        throw Error(fmt::format(recovery_disk_full, display_path(journal_path.parent_path())),
                    e);
    }
    return SettledTransaction{journal.target, phase};
}

[[noreturn]] void refuse_journal(const fs::path& journal_path, std::string_view reason) {
    fail(fmt::format(journal_not_used, reason, display_path(journal_path)));
}

// The journal at `journal_path`, when it is one that begin_transaction wrote:
// its file is named after a valid transaction id, and its stage and backup
// are that transaction's folders for its target. Recovery renames and removes
// what a journal names, so a journal damaged or written by anyone else fails
// here, before anything on disk is touched.
Journal read_own_journal(const fs::path& journal_path) {
    const std::string name = display_path(journal_path.filename());
    const std::string_view id = std::string_view(name).substr(
        0, name.ends_with(journal_suffix) ? name.size() - journal_suffix.size() : 0);
    if (!is_valid_id(id)) refuse_journal(journal_path, journal_name_foreign);

    Journal journal;
    try {
        journal = read_journal(journal_path);
    } catch (const Error& e) {
        refuse_journal(journal_path, fmt::format(journal_unreadable, e.full_text()));
    }
    std::optional<fs::path> folder;
    try {
        folder = transaction_folder(journal.target, id);
    } catch (const Error&) {
    }
    if (!folder || journal.stage != *folder / "stage" || journal.backup != *folder / "original")
        refuse_journal(journal_path, journal_folders_foreign);
    return journal;
}

// True when `path` is `folder` or lies below it, component by component.
bool is_within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// Removes the staging copy of a transaction that is, or is being, settled as
// rolled back, so that failed attempts do not fill the disk. The stage is
// only ever a copy: it goes only while the target stands in place as a real
// folder and neither the target nor the backup lies inside it. A stage that
// cannot be removed holds nothing needed; a later scan tries again.
void remove_stage(const Journal& journal, const FaultHook& fault) {
    if (journal.stage.filename() != "stage" || !is_real_folder(journal.stage)) return;
    if (!is_real_folder(journal.target) || is_within(journal.target, journal.stage) ||
        is_within(journal.backup, journal.stage))
        return;
    try {
        fault_point(fault, fmt::format("remove {}", display_path(journal.stage)));
        remove_tree(journal.stage);
    } catch (const Error&) {
    }
}

// A transaction folder with nothing in it (begin failed before its journal
// existed, so nothing refers to it) is removed, and the backups folder too
// when this begin created it. Anything still in them keeps them.
void remove_unused_folders(const fs::path& folder, bool created_backups_folder) {
    try {
        if (anything_at(folder)) remove_entry(folder);
        if (created_backups_folder) remove_entry(folder.parent_path());
    } catch (const Error&) {
    }
}

}  // namespace

fs::path transaction_journal_path(const fs::path& state_dir, std::string_view id) {
    return state_dir / path_from_utf8(fmt::format("{}{}", id, journal_suffix));
}

fs::path transaction_folder(const fs::path& canonical_target, std::string_view id) {
    const auto save_folder = parent_of(canonical_target);
    if (!save_folder) fail("target parent");
    const auto game_folder = parent_of(*save_folder);
    if (!game_folder) fail("save parent");
    return *game_folder / "velmora-backups" / path_from_utf8(id);
}

Transaction begin_transaction(const fs::path& target, const fs::path& state_dir,
                              std::string_view id, std::string_view expected, const FaultHook& fault) {
    if (world_fingerprint(target) != expected) fail(std::string(changed_before_begin));
    if (!is_valid_id(id)) fail("invalid transaction id");

    const fs::path canonical_target = canonical_path(target);
    const fs::path folder = transaction_folder(canonical_target, id);
    if (anything_at(folder)) fail("transaction already exists");

    Transaction transaction;
    transaction.journal.target = canonical_target;
    transaction.journal.stage = folder / "stage";
    transaction.journal.backup = folder / "original";
    transaction.journal.phase = JournalPhase::staging;
    transaction.journal.expected = expected;
    transaction.journal_path = transaction_journal_path(state_dir, id);

    const bool created_backups_folder = !anything_at(folder.parent_path());
    try {
        fault_point(fault, fmt::format("create {}", display_path(folder)));
        // Durable at once: the backup will live here.
        make_directories_durable(folder);
        with_context(writing_journal(transaction.journal_path),
                     [&] { write_journal(transaction.journal_path, transaction.journal, fault); });
    } catch (const Error&) {
        // Without a journal nothing refers to the transaction: leave nothing
        // behind, not even the half-written journal beside its place.
        if (!anything_at(transaction.journal_path)) {
            fs::path temporary = transaction.journal_path;
            temporary.replace_extension("tmp");
            try {
                if (anything_at(temporary)) remove_entry(temporary);
            } catch (const Error&) {
            }
            remove_unused_folders(folder, created_backups_folder);
        }
        throw;
    }

    const Journal& journal = transaction.journal;
    fault_point(fault, fmt::format("copy {} -> {}", display_path(journal.target),
                                   display_path(journal.stage)));
    copy_tree(journal.target, journal.stage);

    const std::vector<Outcome<FingerprintedWorld>> copied = world_fingerprints({journal.target, journal.stage});
    const WorldFingerprint& target_after = copied[0].get().fingerprint;
    const WorldFingerprint& stage_copy = copied[1].get().fingerprint;
    if (target_after != expected || stage_copy != expected)
        fail(std::string(changed_while_staging));
    return transaction;
}

std::vector<std::string> commit_transaction(Journal journal, const fs::path& journal_path,
                                            const FaultHook& fault) {
    if (world_fingerprint(journal.target) != journal.expected)
        fail(std::string(changed_before_commit));
    flush_stage_folders(journal.stage);

    with_context(writing_journal(journal_path),
                 [&] { set_phase_and_write(journal, JournalPhase::prepared, journal_path, fault); });
    // A world or save folder that cannot change is met here: both folders are named.
    with_context(fmt::format("renaming {} to {}", display_path(journal.target), display_path(journal.backup)),
                 [&] { rename_folder(journal.target, journal.backup, fault); });
    with_context(writing_journal(journal_path),
                 [&] { set_phase_and_write(journal, JournalPhase::backed_up, journal_path, fault); });

    // A swap or a restore whose flush alone failed stands: the staged world,
    // or the old one, is in the target's place.
    try {
        rename_folder_even_if_unflushed(journal.stage, journal.target, fault);
    } catch (const Error& swap_error) {
        try {
            rename_folder_even_if_unflushed(journal.backup, journal.target, fault);
        } catch (const Error& restore_error) {
            fail(fmt::format("提交失败：{}；恢复原目标也失败：{}；备份：{}", swap_error.full_text(),
                             restore_error.full_text(), display_path(journal.backup)));
        }
        throw;
    }

    // The staged world is in place: the commit has happened whatever follows.
    std::vector<std::string> warnings;
    try {
        set_phase_and_write(journal, JournalPhase::complete, journal_path, fault);
    } catch (const Error& e) {
        warnings.push_back(fmt::format("存档已提交，但完成日志写入失败：{}；日志：{}", e.full_text(),
                                       display_path(journal_path)));
    }
    return warnings;
}

std::optional<SettledTransaction> recover_transaction(const fs::path& journal_path, const FaultHook& fault) {
    Journal journal = read_own_journal(journal_path);
    if (journal.phase == JournalPhase::complete) return std::nullopt;
    if (journal.phase == JournalPhase::rolled_back) {
        // Settled already; only a staging copy that could not go yet is left to remove.
        remove_stage(journal, fault);
        return std::nullopt;
    }

    // From here on only the disk decides.
    const bool target_exists = path_exists(journal.target);
    const bool backup_exists = path_exists(journal.backup);
    const bool backup_is_folder = is_real_folder(journal.backup);
    const bool stage_exists = path_exists(journal.stage);

    if (!target_exists && backup_is_folder) {
        // The target was moved aside and the stage never took its place.
        rename_folder_even_if_unflushed(journal.backup, journal.target, fault);
        // The stage goes before the journal is written: on a full disk that
        // frees the room the write needs. A crash in between leaves the
        // target in place and no backup, which settles the same way again.
        remove_stage(journal, fault);
        return write_settled_phase(journal, JournalPhase::rolled_back, journal_path, fault);
    }
    if (target_exists && backup_is_folder && !stage_exists) {
        // The swap finished.
        return write_settled_phase(journal, JournalPhase::complete, journal_path, fault);
    }
    if (target_exists && !backup_exists) {
        // The target was never moved.
        remove_stage(journal, fault);
        return write_settled_phase(journal, JournalPhase::rolled_back, journal_path, fault);
    }
    fail(std::string(ambiguous_state));
}

void scan_recovery_records(const fs::path& state_dir, std::vector<SettledTransaction>& settled,
                           const FaultHook& fault) {
    make_directories_durable(state_dir);
    for (const std::string& name : list_directory(state_dir)) {
        if (name.size() >= journal_suffix.size() && name.ends_with(journal_suffix)) {
            if (auto done = recover_transaction(state_dir / path_from_utf8(name), fault))
                settled.push_back(std::move(*done));
        }
    }
}

void scan_recovery_records(const fs::path& state_dir, const FaultHook& fault) {
    std::vector<SettledTransaction> settled;
    scan_recovery_records(state_dir, settled, fault);
}

}  // namespace corvane
