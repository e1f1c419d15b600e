#include "storage/transaction.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/durable.h"
#include "platform/path_text.h"
#include "storage/journal.h"
#include "storage/world_tree.h"
#include "support/system.h"
#include "support/small_disk.h"
#include "support/transactions.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_test_file;
using test_support::TempDir;
using test_support::write_test_file;

using test_support::error_of;
using test_support::fail_at;

void write_world(const fs::path& world) {
    write_test_file(world / "master.gsav", R"({"next_mission_id":4})");
    write_test_file(world / "mods.json", R"(["dda"])");
    write_test_file(world / "maps" / "0.0.0.zzip", std::string("\x28\xb5\x2f\xfd\0\x01", 6));
    write_test_file(world / "a" / "b" / "deep.txt", "deep");
}

// game/save/World 1 and a recovery-records folder beside the game folder.
struct Fixture {
    TempDir dir;
    fs::path game = dir / "game";
    fs::path world = game / "save" / "World 1";
    fs::path state = dir / "state";
    WorldFingerprint old_fp;

    Fixture() {
        write_world(world);
        old_fp = world_fingerprint(world);
    }
    fs::path backups() const { return test_support::backups_folder(game); }
    fs::path journal_path(const std::string& id) const { return state / (id + ".journal.json"); }
    std::string phase(const std::string& id) const {
        return std::string(journal_phase_text(read_journal(journal_path(id)).phase));
    }
};

// The fingerprint of the world after the stand-in migration below.
WorldFingerprint migrated_fingerprint() {
    TempDir dir;
    write_world(dir / "w");
    write_test_file(dir / "w" / "migrated.txt", "moved character");
    return world_fingerprint(dir / "w");
}

void migrate_stage(const Transaction& t) {
    write_test_file(t.journal.stage / "migrated.txt", "moved character");
}

TEST(Transaction, BeginMakesAStagingCopyAndJournal) {
    Fixture f;
    // The target is named through a link: the journal holds the resolved path.
    // (Wine, where the Windows tests run, cannot create links: there the
    // target is named directly, and the journal holds its extended-length form.)
    fs::path target = f.world;
    if (!test_support::running_on_windows()) {
        fs::create_directory_symlink(f.game, f.dir / "link");
        target = f.dir / "link" / "save" / "World 1";
    }
    const Transaction t = begin_transaction(target, f.state, "1700000000000-42", f.old_fp);

    const fs::path folder = f.backups() / "1700000000000-42";
    EXPECT_EQ(t.journal, (Journal{canonical_path(f.world), folder / "stage", folder / "original",
                                  JournalPhase::staging, f.old_fp}));
    EXPECT_EQ(t.journal_path, f.journal_path("1700000000000-42"));
    EXPECT_EQ(read_journal(t.journal_path), t.journal);
    EXPECT_EQ(world_fingerprint(t.journal.stage), f.old_fp);
    EXPECT_EQ(world_fingerprint(f.world), f.old_fp);
    EXPECT_FALSE(test_support::exists(folder / "original"));
    EXPECT_FALSE(test_support::exists(f.state / "1700000000000-42.journal.tmp"));
}

TEST(Transaction, BeginRefusesBeforeCreatingAnything) {
    struct Case {
        std::string id;
        std::string expected;  // empty: the fixture's fingerprint
        std::string error;
    };
    const Case cases[] = {
        {"1-2", std::string(64, '0'), "目标存档在预检查后发生变化，请重新预检查"},
        {"1-2", "short", "目标存档在预检查后发生变化，请重新预检查"},
        {"1_2", "", "invalid transaction id"},
        {"1.2", "", "invalid transaction id"},
        {"1 2", "", "invalid transaction id"},
        {"a/b", "", "invalid transaction id"},
        {"..", "", "invalid transaction id"},
        {"1-\xc3\xa9", "", "invalid transaction id"},
        {"", "", "invalid transaction id"},
    };
    for (const auto& c : cases) {
        Fixture f;
        const std::string expected = c.expected.empty() ? f.old_fp : c.expected;
        EXPECT_EQ(error_of([&] { begin_transaction(f.world, f.state, c.id, expected); }), c.error)
            << c.id;
        EXPECT_FALSE(test_support::exists(f.game / "velmora-backups")) << c.id;
        EXPECT_FALSE(test_support::exists(f.state)) << c.id;
        EXPECT_EQ(world_fingerprint(f.world), f.old_fp);
    }
    Fixture f;
    EXPECT_NO_THROW(begin_transaction(f.world, f.state, "AZaz09-x-", f.old_fp));
}

TEST(Transaction, FolderLiesBesideTheSaveFolder) {
    EXPECT_EQ(transaction_folder("/g/save/w", "7-1"), fs::path("/g/velmora-backups/7-1"));
    EXPECT_EQ(error_of([] { transaction_folder("/w", "7-1"); }), "save parent");
    EXPECT_EQ(error_of([] { transaction_folder("/", "7-1"); }), "target parent");
}

TEST(Transaction, SecondBeginWithTheSameIdLeavesTheFirstAlone) {
    Fixture f;
    const Transaction t = begin_transaction(f.world, f.state, "5-5", f.old_fp);
    write_test_file(t.journal.stage / "work", "in progress");
    const std::string journal_bytes = read_test_file(t.journal_path);
    const WorldFingerprint stage_fp = world_fingerprint(t.journal.stage);

    EXPECT_EQ(error_of([&] { begin_transaction(f.world, f.state, "5-5", f.old_fp); }),
              "transaction already exists");
    EXPECT_EQ(read_test_file(t.journal_path), journal_bytes);
    EXPECT_EQ(world_fingerprint(t.journal.stage), stage_fp);
}

TEST(Transaction, BeginFailingBeforeItsJournalExistsLeavesNothing) {
    struct Case {
        std::string name;
        // Prepares the disk; returns the fault hook for the begin.
        std::function<FaultHook(const Fixture&)> arrange;
        std::string error;  // "<journal>" stands for the journal's path
        bool earlier_transaction = false;
    };
    const std::string not_a_folder = test_support::system_error_text(test_support::SystemError::not_a_folder);
    const Case cases[] = {
        {"the recovery-records folder is a file",
         [](const Fixture& f) { write_test_file(f.state, "not a folder"); return FaultHook(); },
         "writing <journal>: " + not_a_folder},
        {"the journal cannot replace its temporary file",
         [](const Fixture&) { return fail_at("replace ", 1, "rename broke"); },
         "writing <journal>: atomic rename failed: rename broke"},
        {"the transaction folder cannot be made",
         [](const Fixture&) { return fail_at("create ", 1, "disk full"); }, "disk full"},
        {"an earlier transaction's folder stays",
         [](const Fixture& f) { write_test_file(f.state, "not a folder"); return FaultHook(); },
         "writing <journal>: " + not_a_folder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.earlier_transaction) write_test_file(f.game / "velmora-backups" / "0-0" / "stage" / "f", "x");
        const FaultHook fault = c.arrange(f);
        std::string error = error_of([&] { begin_transaction(f.world, f.state, "1-1", f.old_fp, fault); });
        const std::string journal = display_path(f.state / "1-1.journal.json");
        if (auto at = error.find(journal); at != std::string::npos) error.replace(at, journal.size(), "<journal>");
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(test_support::exists(f.game / "velmora-backups" / "1-1"));
        EXPECT_EQ(test_support::exists(f.game / "velmora-backups"), c.earlier_transaction);
        if (c.earlier_transaction) {
            EXPECT_EQ(read_test_file(f.game / "velmora-backups" / "0-0" / "stage" / "f"), "x");
        }
        EXPECT_FALSE(test_support::exists(f.state / "1-1.journal.tmp"));
        EXPECT_FALSE(test_support::exists(f.state / "1-1.journal.json"));
        EXPECT_EQ(world_fingerprint(f.world), f.old_fp);
    }
}

TEST(Transaction, FailuresDuringBeginAreSettledByTheNextScan) {
    {  // The copy breaks off half way.
        Fixture f;
        const FaultHook hook = [&](std::string_view point) {
            if (!point.starts_with("copy ")) return;
            write_test_file(f.backups() / "1-1" / "stage" / "mods.json", "[\"d");
            throw Error("copy broke");
        };
        EXPECT_EQ(error_of([&] { begin_transaction(f.world, f.state, "1-1", f.old_fp, hook); }),
                  "copy broke");
        EXPECT_EQ(f.phase("1-1"), "staging");
        scan_recovery_records(f.state);
        EXPECT_EQ(f.phase("1-1"), "rolled_back");
        EXPECT_EQ(world_fingerprint(f.world), f.old_fp);
        // The partial staging copy is gone with the rollback.
        EXPECT_FALSE(test_support::exists(f.backups() / "1-1" / "stage"));
    }
    {  // The target changes while it is copied.
        Fixture f;
        const FaultHook hook = [&](std::string_view point) {
            if (point.starts_with("copy ")) write_test_file(f.world / "mods.json", "[]");
        };
        EXPECT_EQ(error_of([&] { begin_transaction(f.world, f.state, "1-1", f.old_fp, hook); }),
                  "目标存档在建立暂存副本时发生变化，请重新预检查");
        scan_recovery_records(f.state);
        EXPECT_EQ(f.phase("1-1"), "rolled_back");
        EXPECT_EQ(read_test_file(f.world / "mods.json"), "[]");
        EXPECT_FALSE(test_support::exists(f.backups() / "1-1" / "stage"));
    }
}

TEST(Transaction, CommitSwapsTheStagedWorldIn) {
    Fixture f;
    const Transaction t = begin_transaction(f.world, f.state, "9-9", f.old_fp);
    migrate_stage(t);
    std::vector<std::string> points;
    const FaultHook hook = [&](std::string_view p) {
        if (!p.starts_with("flush ")) points.emplace_back(p);
    };
    EXPECT_EQ(commit_transaction(t.journal, t.journal_path, hook), std::vector<std::string>{});

    EXPECT_EQ(world_fingerprint(f.world), migrated_fingerprint());
    EXPECT_EQ(world_fingerprint(t.journal.backup), f.old_fp);
    EXPECT_FALSE(test_support::exists(t.journal.stage));
    Journal done = t.journal;
    done.phase = JournalPhase::complete;
    EXPECT_EQ(read_journal(t.journal_path), done);
    // Journal before each rename: prepared, rename, backed_up, rename, complete.
    ASSERT_EQ(points.size(), 8u);
    EXPECT_TRUE(points[2].starts_with("rename "));
    EXPECT_TRUE(points[5].starts_with("rename "));
}

TEST(Transaction, CommitRefusesAChangedTarget) {
    Fixture f;
    const Transaction t = begin_transaction(f.world, f.state, "9-9", f.old_fp);
    const std::string journal_bytes = read_test_file(t.journal_path);
    write_test_file(f.world / "late.txt", "game wrote this");
    const WorldFingerprint changed = world_fingerprint(f.world);

    EXPECT_EQ(error_of([&] { commit_transaction(t.journal, t.journal_path); }),
              "target changed during migration");
    EXPECT_EQ(read_test_file(t.journal_path), journal_bytes);
    EXPECT_EQ(world_fingerprint(f.world), changed);
    EXPECT_TRUE(test_support::exists(t.journal.stage));
}

TEST(Transaction, CommitFailuresLeaveARecoverableDisk) {
    struct Case {
        std::string name;
        // Prepares the disk; returns the fault hook for the commit.
        std::function<FaultHook(const Transaction&)> arrange;
        std::string error;
        std::string phase_after_failure;
        bool target_present;
        std::string phase_after_recovery;
    };
    const std::string backup_text = "<backup>";
    const Case cases[] = {
        {"journal prepared not written",
         [](const Transaction&) { return fail_at("write ", 1, "disk full"); }, "writing <journal>: disk full",
         "staging", true, "rolled_back"},
        {"journal backed_up not written",
         [](const Transaction&) { return fail_at("write ", 2, "disk full"); }, "writing <journal>: disk full",
         "prepared", false, "rolled_back"},
        {"target cannot be moved",
         [](const Transaction&) { return fail_at("rename ", 1, "access denied"); },
         "renaming <target> to " + backup_text + ": access denied", "prepared", true, "rolled_back"},
        {"stage cannot be moved, target restored",
         [](const Transaction& t) { fs::remove_all(t.journal.stage); return FaultHook(); },
         test_support::system_error_text(test_support::SystemError::no_such_file), "backed_up", true, "rolled_back"},
        {"stage cannot be moved, restore fails too",
         [](const Transaction&) -> FaultHook {
             auto count = std::make_shared<int>(0);
             return [count](std::string_view p) {
                 if (p.starts_with("rename ") && ++*count >= 2)
                     throw Error(*count == 2 ? "swap denied" : "restore denied");
             };
         },
         "提交失败：swap denied；恢复原目标也失败：restore denied；备份：" + backup_text, "backed_up",
         false, "rolled_back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Transaction t = begin_transaction(f.world, f.state, "3-3", f.old_fp);
        migrate_stage(t);
        const FaultHook fault = c.arrange(t);
        std::string error = error_of([&] { commit_transaction(t.journal, t.journal_path, fault); });
        for (const auto& [path, text] : {std::pair{t.journal.backup, backup_text},
                                         std::pair{t.journal.target, std::string("<target>")},
                                         std::pair{t.journal_path, std::string("<journal>")}}) {
            const std::string shown = display_path(path);
            if (auto at = error.find(shown); at != std::string::npos) error.replace(at, shown.size(), text);
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(f.phase("3-3"), c.phase_after_failure);
        EXPECT_EQ(test_support::exists(f.world), c.target_present);

        recover_transaction(t.journal_path);
        EXPECT_EQ(f.phase("3-3"), c.phase_after_recovery);
        EXPECT_EQ(world_fingerprint(f.world), f.old_fp);
    }
}

// A failure after the swap does not undo the commit: a rename that happened
// but whose folder flush failed is not a failed rename, and a final journal
// write that fails only becomes a warning, settled as complete by recovery.
TEST(Transaction, CommitStandsWhenOnlyAStepAfterTheSwapFails) {
    struct Case {
        std::string name;
        FaultHook hook;
        std::string warning;  // with the journal's path after it; empty for none
        std::string phase_after_commit;
    };
    const Case cases[] = {
        // Two flushes follow each rename (the old and the new parent); the
        // third is the first after the swap.
        {"the flush after the swap", fail_at("flush ", 3, "I/O error"), "", "complete"},
        {"the final journal write", fail_at("write ", 3, "disk full"),
         "存档已提交，但完成日志写入失败：disk full；日志：", "backed_up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Transaction t = begin_transaction(f.world, f.state, "5-5", f.old_fp);
        migrate_stage(t);
        const std::vector<std::string> warnings = commit_transaction(t.journal, t.journal_path, c.hook);
        std::vector<std::string> expected;
        if (!c.warning.empty()) expected.push_back(c.warning + t.journal_path.string());
        EXPECT_EQ(warnings, expected);
        EXPECT_EQ(world_fingerprint(f.world), migrated_fingerprint());
        EXPECT_EQ(f.phase("5-5"), c.phase_after_commit);
        recover_transaction(t.journal_path);
        EXPECT_EQ(f.phase("5-5"), "complete");
        EXPECT_EQ(world_fingerprint(t.journal.backup), f.old_fp);
    }
}

// The journal that begin_transaction writes for transaction "t" of the world
// "save/w" in `dir`.
Journal journal_in(const fs::path& dir, JournalPhase phase) {
    const fs::path folder = dir / "velmora-backups" / "t";
    return Journal{dir / "save" / "w", folder / "stage", folder / "original", phase, "x"};
}

// Recovery decides from the disk: every combination of target, backup and
// stage, under every phase that is not final.
TEST(Transaction, RecoveryRules) {
    enum What { absent, folder, file };
    struct Case {
        What target, backup, stage;
        std::string outcome;  // a phase, or the error
    };
    const std::string ambiguous = "ambiguous transaction; retain all files for recovery";
    const Case cases[] = {
        {absent, folder, absent, "rolled_back"},   // A
        {absent, folder, folder, "rolled_back"},   // A, the stage goes
        {folder, folder, absent, "complete"},      // B
        {folder, absent, absent, "rolled_back"},   // C
        {folder, absent, folder, "rolled_back"},   // C, the stage goes
        {file, absent, folder, "rolled_back"},     // C, no target folder: the stage stays
        {folder, folder, folder, ambiguous},
        {absent, absent, folder, ambiguous},
        {absent, absent, absent, ambiguous},
        {absent, file, absent, ambiguous},
        {folder, file, absent, ambiguous},
    };
    for (const char* phase : {"staging", "prepared", "backed_up"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << phase << " " << c.target << c.backup << c.stage);
            TempDir dir;
            const Journal journal = journal_in(dir.path(), journal_phase_of_text(phase));
            auto make = [](What what, const fs::path& p, const char* content) {
                if (what == folder) write_test_file(p / "f", content);
                if (what == file) write_test_file(p, content);
            };
            fs::create_directories(journal.target.parent_path());
            fs::create_directories(journal.stage.parent_path());
            make(c.target, journal.target, "target");
            make(c.backup, journal.backup, "backup");
            make(c.stage, journal.stage, "stage");
            const fs::path path = dir / "state" / "t.journal.json";
            write_journal(path, journal);
            const std::string before = read_test_file(path);

            const std::string error = error_of([&] { recover_transaction(path); });
            if (c.outcome == ambiguous) {
                EXPECT_EQ(error, ambiguous);
                EXPECT_EQ(read_test_file(path), before);
            } else {
                EXPECT_EQ(error, "");
                Journal want = journal;
                want.phase = journal_phase_of_text(c.outcome);
                EXPECT_EQ(read_journal(path), want);
            }
            // Rule A moves the backup back; only a rollback's staging copy is
            // removed, and only with a target folder in place.
            const bool moved_back = c.target == absent && c.backup == folder;
            if (moved_back) {
                EXPECT_EQ(read_test_file(journal.target / "f"), "backup");
                EXPECT_FALSE(test_support::exists(journal.backup));
            } else {
                EXPECT_EQ(test_support::exists(journal.target), c.target != absent);
                EXPECT_EQ(test_support::exists(journal.backup), c.backup != absent);
            }
            const bool stage_removed = c.outcome == "rolled_back" && c.target != file;
            EXPECT_EQ(test_support::exists(journal.stage), c.stage != absent && !stage_removed);
        }
    }
}

// A transaction settled as rolled back earlier whose staging copy is still
// there (its removal failed, or an older version kept it): a later scan
// removes that copy and nothing else, and only while the target stands in place.
TEST(Transaction, RolledBackStageIsRemovedWhileTargetAndBackupStay) {
    struct Case {
        std::string name;
        std::string phase;
        bool target_folder;  // otherwise a link to a folder
        bool stage_removed;
    };
    const Case cases[] = {
        {"rolled back", "rolled_back", true, true},
        {"rolled back, the target a link", "rolled_back", false, false},
        {"complete", "complete", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wine, where the Windows tests run, cannot create links.
        if (!c.target_folder && test_support::running_on_windows()) continue;
        TempDir dir;
        const Journal journal = journal_in(dir.path(), journal_phase_of_text(c.phase));
        if (c.target_folder) {
            write_test_file(journal.target / "f", "target");
        } else {
            write_test_file(dir / "elsewhere" / "f", "target");
            fs::create_directories(dir / "save");
            fs::create_directory_symlink(dir / "elsewhere", journal.target);
        }
        write_test_file(journal.backup / "f", "backup");
        write_test_file(journal.stage / "deep" / "f", "stage");
        const fs::path path = dir / "state" / "t.journal.json";
        write_journal(path, journal);
        const std::string before = read_test_file(path);

        scan_recovery_records(dir / "state");
        EXPECT_EQ(test_support::exists(journal.stage), !c.stage_removed);
        EXPECT_EQ(read_test_file(journal.target / "f"), "target");
        EXPECT_EQ(read_test_file(journal.backup / "f"), "backup");
        EXPECT_EQ(read_test_file(path), before);
    }
}

// The journal written by begin and by the commit on a disk with no room
// left: the failure names the journal, and the transaction stays recoverable.
TEST(Transaction, JournalWritesOnAFullDiskNameTheJournal) {
    const std::string full = ": No space left on device (os error 28)";
    {  // begin
        test_support::SmallDisk disk(512 * 1024);
        if (!disk.mounted()) GTEST_SKIP() << disk.reason();
        const fs::path world = disk / "game" / "save" / "World 1";
        write_world(world);
        const fs::path state = disk / "state";
        const WorldFingerprint fp = world_fingerprint(world);
        const FaultHook fill = [&](std::string_view point) {
            if (point.starts_with("create ")) disk.fill(disk / "filler");
        };
        EXPECT_EQ(error_of([&] { begin_transaction(world, state, "1-1", fp, fill); }),
                  "writing " + display_path(state / "1-1.journal.json") + full);
        EXPECT_FALSE(test_support::exists(state / "1-1.journal.json"));
        EXPECT_EQ(world_fingerprint(world), fp);
    }
    {  // commit
        test_support::SmallDisk disk(512 * 1024);
        const fs::path world = disk / "game" / "save" / "World 1";
        write_world(world);
        const fs::path state = disk / "state";
        const WorldFingerprint fp = world_fingerprint(world);
        const Transaction t = begin_transaction(world, state, "3-3", fp);
        migrate_stage(t);
        disk.fill(disk / "filler");
        EXPECT_EQ(error_of([&] { commit_transaction(t.journal, t.journal_path); }),
                  "writing " + display_path(t.journal_path) + full);
        fs::remove(disk / "filler");
        recover_transaction(t.journal_path);
        EXPECT_EQ(read_journal(t.journal_path).phase, JournalPhase::rolled_back);
        EXPECT_EQ(world_fingerprint(world), fp);
    }
}

// A world or save folder that cannot change stops the commit at its first
// rename, which names both folders; the transaction rolls back.
TEST(Transaction, CommitOnAnUnchangeableFolderNamesTheRename) {
    for (const bool save_folder : {false, true}) {
        SCOPED_TRACE(save_folder ? "save folder" : "world folder");
        Fixture f;
        const Transaction t = begin_transaction(f.world, f.state, "3-3", f.old_fp);
        migrate_stage(t);
        std::string error;
        {
            const test_support::Unchangeable fixed(save_folder ? f.world.parent_path() : f.world);
            if (!fixed.reason().empty()) GTEST_SKIP() << fixed.reason();
            error = error_of([&] { commit_transaction(t.journal, t.journal_path); });
        }
        EXPECT_EQ(error, "renaming " + display_path(t.journal.target) + " to " + display_path(t.journal.backup) +
                             ": Operation not permitted (os error 1)");
        recover_transaction(t.journal_path);
        EXPECT_EQ(read_journal(t.journal_path).phase, JournalPhase::rolled_back);
        EXPECT_EQ(world_fingerprint(f.world), f.old_fp);
    }
}

// The recovery-records folder on a disk with no room left: recovery says so
// and names the folder, changes nothing, and settles once there is room.
TEST(Transaction, RecoveryOnAFullDiskSaysSoAndNamesTheFolder) {
    test_support::SmallDisk disk(512 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const fs::path world = disk / "game" / "save" / "World 1";
    write_world(world);
    const fs::path state = disk / "state";
    const WorldFingerprint old_fp = world_fingerprint(world);
    // Begin stops before its copy: the journal says "staging", no stage exists.
    EXPECT_EQ(error_of([&] { begin_transaction(world, state, "1-1", old_fp, fail_at("copy ", 1, "stopped")); }),
              "stopped");
    const fs::path journal = state / "1-1.journal.json";
    const std::string before = read_test_file(journal);
    disk.fill(disk / "filler");

    EXPECT_EQ(error_of([&] { scan_recovery_records(state); }),
              "磁盘空间不足，无法写入恢复记录，请清理该目录所在的磁盘后重试：" + state.string() +
                  ": No space left on device (os error 28)");
    EXPECT_EQ(read_test_file(journal), before);
    EXPECT_EQ(world_fingerprint(world), old_fp);

    fs::remove(disk / "filler");
    scan_recovery_records(state);
    EXPECT_EQ(read_journal(journal).phase, JournalPhase::rolled_back);
}

TEST(Transaction, RecoveryLeavesFinalJournalsByteForByte) {
    for (const char* phase : {"complete", "rolled_back"}) {
        TempDir dir;
        // A disk state that fits no rule: only the phase keeps recovery away.
        const Journal journal = journal_in(dir.path(), journal_phase_of_text(phase));
        const fs::path path = dir / "t.journal.json";
        const auto quoted = [](const fs::path& p) { return to_compact(Json(display_path(p))); };
        write_test_file(path, " [" + quoted(journal.target) + "," + quoted(journal.stage) + "," +
                                  quoted(journal.backup) + ",\"" + phase + "\",\"x\"] ");
        const std::string before = read_test_file(path);
        recover_transaction(path);
        scan_recovery_records(dir.path());
        EXPECT_EQ(read_test_file(path), before);
    }
}

TEST(Transaction, ScanSettlesJournalsAndSkipsOtherFiles) {
    Fixture f;
    const Transaction a = begin_transaction(f.world, f.state, "1-1", f.old_fp);
    const Transaction b = begin_transaction(f.world, f.state, "2-2", f.old_fp);
    write_test_file(f.state / "3-3.journal.tmp", "{ half written");
    write_test_file(f.state / "result.json", "not a journal");
    write_test_file(f.state / "transfer.lock", "");
    scan_recovery_records(f.state);
    EXPECT_EQ(f.phase("1-1"), "rolled_back");
    EXPECT_EQ(f.phase("2-2"), "rolled_back");
    EXPECT_FALSE(test_support::exists(a.journal.stage));
    EXPECT_FALSE(test_support::exists(b.journal.stage));
    EXPECT_EQ(world_fingerprint(f.world), f.old_fp);
    EXPECT_EQ(read_test_file(f.state / "3-3.journal.tmp"), "{ half written");

    // A journal that cannot be read is named, with why and what to do.
    const std::string advice = "，未做任何改动，请核对该日志及其所指的文件夹，确认不再需要后将其移出恢复记录目录：";
    write_test_file(f.state / "4-4.journal.json", "{ half written");
    EXPECT_EQ(error_of([&] { scan_recovery_records(f.state); }),
              "事务日志无法读取（syntax error）" + advice + (f.state / "4-4.journal.json").string());
    EXPECT_EQ(error_of([&] { recover_transaction(f.state / "none.journal.json"); }),
              "事务日志无法读取（" + test_support::system_error_text(test_support::SystemError::no_such_file) + "）" +
                  advice + (f.state / "none.journal.json").string());

    TempDir fresh;
    scan_recovery_records(fresh / "new" / "state");
    EXPECT_TRUE(test_support::is_folder(fresh / "new" / "state"));
}

// --- Crash test -----------------------------------------------------------
//
// A child process runs begin, the stand-in migration and commit, and kills
// itself just before its n-th change to the disk; the parent then runs the
// recovery scan and checks that the target is whole, either the old world or
// the new one, and that the journal is final. A second child may also be
// killed part way through the recovery itself.

enum class ChildEnd { killed, finished };

// The child's work: args[0] is "transfer" (begin, the stand-in migration and
// commit of the world args[1] with recovery records in args[2] and expected
// fingerprint args[3]) or "recover" (the recovery scan of args[2]); the child
// kills itself before change args[4].
int transaction_until_killed(const std::vector<std::string>& args) {
    const fs::path world = path_from_utf8(args[1]), state = path_from_utf8(args[2]);
    const int kill_at = std::stoi(args[4]);
    int seen = 0;
    const FaultHook kill = [&](std::string_view) {
        if (++seen == kill_at) test_support::kill_self();
    };
    if (args[0] == "transfer") {
        const Transaction t = begin_transaction(world, state, "8-8", args[3], kill);
        migrate_stage(t);
        commit_transaction(t.journal, t.journal_path, kill);
    } else {
        scan_recovery_records(state, kill);
    }
    return 0;
}

ChildEnd run_child(const Fixture& f, const std::string& what, int kill_at) {
    const test_support::ChildEnd end = test_support::run_child(
        "transaction", {what, display_path(f.world), display_path(f.state), f.old_fp, std::to_string(kill_at)},
        transaction_until_killed);
    if (end.killed) return ChildEnd::killed;
    if (end.exit_code == 0) return ChildEnd::finished;
    ADD_FAILURE() << "child ended with exit code " << end.exit_code;
    return ChildEnd::finished;
}

struct DiskState {
    std::optional<WorldFingerprint> target, stage, backup;
    bool journal = false;
};

std::optional<WorldFingerprint> fingerprint_if_there(const fs::path& p) {
    if (!test_support::exists(p)) return std::nullopt;
    return world_fingerprint(p);
}

DiskState look(const Fixture& f, const fs::path& folder) {
    return {fingerprint_if_there(f.world), fingerprint_if_there(folder / "stage"),
            fingerprint_if_there(folder / "original"), test_support::exists(f.journal_path("8-8"))};
}

void expect_settled(const Fixture& f, const fs::path& folder, const DiskState& before,
                    const WorldFingerprint& new_fp) {
    const DiskState after = look(f, folder);
    ASSERT_TRUE(after.target.has_value()) << "the target world is missing";
    EXPECT_TRUE(*after.target == f.old_fp || *after.target == new_fp);
    EXPECT_EQ(after.journal, before.journal) << "a journal appeared or vanished";
    if (after.journal) {
        const std::string phase = f.phase("8-8");
        if (*after.target == new_fp) {
            EXPECT_EQ(phase, "complete");
            EXPECT_EQ(after.backup, f.old_fp);
        } else {
            EXPECT_EQ(phase, "rolled_back");
        }
    } else {
        EXPECT_EQ(*after.target, f.old_fp);
    }
    // A staging copy is moved into the target's place, or removed once the
    // old world stands there again.
    if (before.stage && !after.stage && after.target != before.stage) {
        EXPECT_EQ(*after.target, f.old_fp);
        EXPECT_EQ(f.phase("8-8"), "rolled_back");
    }
    if (after.journal && f.phase("8-8") == "rolled_back") {
        EXPECT_FALSE(after.stage);
    }
    if (before.backup && !after.backup) {
        EXPECT_EQ(after.target, before.backup);
    }
}

TEST(Transaction, CrashAtEveryDiskChangeIsRecovered) {
    test_support::serve_child("transaction", transaction_until_killed);
    const WorldFingerprint new_fp = migrated_fingerprint();
    int points = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(::testing::Message() << "killed before change " << n);
        Fixture f;
        const fs::path folder = f.backups() / "8-8";
        if (run_child(f, "transfer", n) == ChildEnd::finished) {
            EXPECT_EQ(world_fingerprint(f.world), new_fp);
            EXPECT_EQ(f.phase("8-8"), "complete");
            break;
        }
        points = n;
        const DiskState crashed = look(f, folder);
        scan_recovery_records(f.state);
        expect_settled(f, folder, crashed, new_fp);
        ASSERT_LT(n, 100);
    }
    // create, copy, three journal writes of two steps each before the swap,
    // the two renames with the two folder flushes after each (none on
    // Windows, whose renames are written through), and the final journal write.
    EXPECT_EQ(points, test_support::running_on_windows() ? 12 : 16);
}

TEST(Transaction, CrashDuringRecoveryIsRecoveredAgain) {
    test_support::serve_child("transaction", transaction_until_killed);
    const WorldFingerprint new_fp = migrated_fingerprint();
    for (int n = 1; n <= 12; ++n) {
        for (int m = 1;; ++m) {
            SCOPED_TRACE(::testing::Message() << "transfer killed before change " << n
                                              << ", recovery before change " << m);
            Fixture f;
            const fs::path folder = f.backups() / "8-8";
            run_child(f, "transfer", n);
            const DiskState crashed = look(f, folder);
            const ChildEnd recovery = run_child(f, "recover", m);
            scan_recovery_records(f.state);
            expect_settled(f, folder, crashed, new_fp);
            if (recovery == ChildEnd::finished) break;
            ASSERT_LT(m, 10);
        }
    }
}

}  // namespace
}  // namespace corvane
