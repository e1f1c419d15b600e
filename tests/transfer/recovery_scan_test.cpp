/*
 * Checks what recovery does with transaction journals before a scan lists the worlds. The tests
 * lay out worlds on disk, call scan_after_recovery and look at the characters listed, the error
 * lines and the files left behind. One test starts from HalfMoved, a commit stopped between its
 * two renames, and alters it case by case; another plants journals with foreign paths beside
 * intact worlds and also runs a transfer against them. Fingerprints taken beforehand show whether
 * a world came back, or stayed, as it was.
 */
#include "transfer/recovery_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/durable.h"
#include "platform/path_text.h"
#include "storage/journal.h"
#include "storage/transaction.h"
#include "storage/world_tree.h"
#include "support/fixture_worlds.h"
#include "support/seams.h"
#include "support/system.h"
#include "support/transfer_saves.h"
#include "support/world_builder.h"
#include "transfer/transfer_runner.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_test_file;
using test_support::TempDir;
using test_support::write_test_file;

// A minimal world "w" in "game/save", moved aside as a crash between the two
// commit renames leaves it: the journal says "backed_up", the world lies in
// its transaction folder as the backup, next to the staged copy.
struct HalfMoved {
    // The order of these members matters: they are initialised as declared, and the later paths
    // are built from `dir`, `save_folder` and `state`.
    TempDir dir;
    fs::path save_folder = dir / "game" / "save";
    fs::path world = save_folder / "w";
    fs::path folder = dir / "game" / "velmora-backups" / "1-1";
    fs::path state = dir / "state";
    fs::path journal = state / "1-1.journal.json";
    WorldFingerprint old_fp;

    HalfMoved() {
        test_support::minimal_world("w", RelPath("a.sav"), 1, {0, 0, 0}).write_to(world);
        // Taken while the world is still in place; the journal records it, and a restored world
        // must match it.
        old_fp = world_fingerprint(world);
        fs::create_directories(folder);
        // The copy must come before the rename, which takes `world` away. Stage and original then
        // hold the same content, so whichever of them ends up at `world` gives `old_fp`.
        fs::copy(world, folder / "stage", fs::copy_options::recursive);
        fs::rename(world, folder / "original");
        write_journal(journal, Journal{world, folder / "stage", folder / "original", JournalPhase::backed_up, old_fp});
    }
    // Gives one entry per listed character, so a world with two characters would appear twice.
    std::vector<std::string> listed(const Json& scan) const {
        std::vector<std::string> worlds;
        for (const Json& c : list(scan, "characters")) worlds.emplace_back(member(c, "world").as_string());
        return worlds;
    }
};

TEST(RecoveryScan, SettlesInterruptedTransfersBeforeTheScan) {
    struct Case {
        std::string name;
        // May return an object to keep alive while the scan runs.
        std::function<std::optional<LockFile>(HalfMoved&)> arrange;
        bool listed;
        // The journal's phase after the scan; "backed_up" means it still stands as HalfMoved wrote
        // it.
        std::string phase;
        std::string first_error;  // "" for none
        bool settled;             // the scan result names the transaction, with the phase
    };
    const std::string ambiguous = "ambiguous transaction; retain all files for recovery";
    const Case cases[] = {
        {"settled first", [](HalfMoved&) { return std::nullopt; }, true, "rolled_back", "", true},
        {"the swap had finished",
         [](HalfMoved& h) {
             // Does the second rename while the journal still says "backed_up", as a crash just
             // before the next journal write would leave it. Recovery has to see from the folders
             // that the new world is in place and go forward to "complete", not back.
             fs::rename(h.folder / "stage", h.world);
             return std::nullopt;
         },
         true, "complete", "", true},
        {"another process holds the lock: scanned as it is",
         [](HalfMoved& h) { return LockFile::acquire(h.state / "transfer.lock"); }, false, "backed_up",
         "", false},
        {"a recovery that fails becomes the first error line",
         [](HalfMoved& h) {
             // Put back by hand, with the backup still there too: no rule decides.
             fs::copy(h.folder / "original", h.world, fs::copy_options::recursive);
             return std::nullopt;
         },
         true, "backed_up",
         "中断的转移未能恢复：" + ambiguous + "；恢复记录目录：", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalfMoved h;
        // Must outlive the scan: in the lock case it holds the lock that keeps recovery out.
        const auto keep = c.arrange(h);
        const ScanResult result = scan_after_recovery(h.save_folder, h.state);
        std::vector<SettledTransaction> settled;
        if (c.settled) settled.push_back({h.world, journal_phase_of_text(c.phase)});
        EXPECT_EQ(result.settled, settled);
        const Json scan = scan_result_to_json(result);
        // In the lock case the world still lies in the transaction folder, so the list is empty
        // and yet no error is reported.
        EXPECT_EQ(h.listed(scan), c.listed ? std::vector<std::string>{h.world.string()}
                                           : std::vector<std::string>{});
        EXPECT_EQ(journal_phase_text(read_journal(h.journal).phase), c.phase);
        const auto& errors = list(scan, "errors");
        if (c.first_error.empty()) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(std::string(errors[0].as_string()), c.first_error + h.state.string());
        }
        // This holds for the finished swap too, where the world is now the staged copy, because
        // that copy equals the original.
        if (c.listed) {
            EXPECT_EQ(world_fingerprint(h.world), h.old_fp);
        }
        // The stage survives only where recovery did not act: a rollback removes it, and in the
        // finished swap it has become the world.
        EXPECT_EQ(fs::exists(h.folder / "stage"), c.phase == "backed_up");
    }
}

TEST(RecoveryScan, WithoutRecoveryRecordsNothingIsCreated) {
    TempDir dir;
    test_support::minimal_world("w", RelPath("a.sav"), 1, {0, 0, 0}).write_to(dir / "save" / "w");
    std::vector<SettledTransaction> settled;
    EXPECT_FALSE(settle_interrupted_transfers(dir / "state", settled));
    EXPECT_TRUE(settled.empty());
    const Json scan = scan_result_to_json(scan_after_recovery(dir / "save", dir / "state"));
    EXPECT_EQ(list(scan, "characters").size(), 1u);
    // Checked after both calls, since neither may create the folder, not even to put a lock file
    // there.
    EXPECT_FALSE(fs::exists(dir / "state"));
}

TEST(RecoveryScan, RecoveryRecordsInsideAWorldAreNotSettled) {
    for (const bool state_exists : {true, false}) {
        SCOPED_TRACE(state_exists ? "the folder exists" : "no such folder yet");
        TempDir dir;
        // The records folder lies two levels below the world, so a look at its direct parent alone
        // would not find the world.
        const fs::path world = dir / "save" / "w", state = world / "tool" / "corvane-state";
        test_support::minimal_world("w", RelPath("a.sav"), 1, {0, 0, 0}).write_to(world);
        if (state_exists) fs::create_directories(state);
        const WorldFingerprint before = world_fingerprint(world);

        const Json scan = scan_result_to_json(scan_after_recovery(dir / "save", state));
        // Only recovery is refused; the world is still listed beside the error.
        EXPECT_EQ(list(scan, "characters").size(), 1u);
        const auto& errors = list(scan, "errors");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(std::string(errors[0].as_string()),
                  "恢复记录目录 " + state.string() + " 位于世界文件夹 " + world.string() +
                      " 内，请将本工具移到所有世界文件夹之外后重试");
        EXPECT_EQ(world_fingerprint(world), before);
        // Taking the lock would itself put a file into the world, so the refusal has to come
        // before the lock.
        EXPECT_FALSE(fs::exists(state / "transfer.lock"));
    }
}

struct SilentReporter : ProgressReporter {
    void send_progress(std::string_view) override {}
};

// Journals that this tool did not write, in the recovery-records folder
// beside the default worlds of a transfer: each names folders that recovery
// would rename or remove. Neither the scan nor a transfer acts on one; both
// name the journal, and a user's folder called "stage" and a world folder
// called "stage" stay as they are.
TEST(RecoveryScan, ForgedOrDamagedJournalsTouchNothing) {
    // The paths that a genuine journal for the target world would hold; each case swaps some of
    // them for foreign ones.
    struct Paths {
        fs::path target, stage, backup;
    };
    struct Case {
        std::string name;
        std::string file;  // the journal's file name
        // The journal's text, from the worlds' paths.
        std::function<std::string(const Paths& real, const fs::path& user_stage, const fs::path& world_stage)> text;
        std::string reason;  // how the message begins after "事务日志"
    };
    // The fingerprint is a mere "x", since these journals are to be refused for their paths or
    // file name.
    const auto journal = [](fs::path target, fs::path stage, fs::path backup, JournalPhase phase) {
        return journal_to_text(Journal{std::move(target), std::move(stage), std::move(backup), phase, "x"});
    };
    const std::string foreign = "所记的暂存或备份文件夹不是该事务的文件夹";
    const Case cases[] = {
        {"a user's folder as the stage", "1-1.journal.json",
         [&](const Paths& real, const fs::path& user, const fs::path&) {
             // Rolling back a transfer removes its stage, so acting on this journal would delete
             // the user's folder.
             return journal(real.target, user, real.backup, JournalPhase::staging);
         },
         foreign},
        {"a world folder called stage as the stage", "1-1.journal.json",
         [&](const Paths& real, const fs::path&, const fs::path& world) {
             return journal(real.target, world, real.backup, JournalPhase::staging);
         },
         foreign},
        {"a rolled-back journal whose stage is a user's folder", "1-1.journal.json",
         [&](const Paths& real, const fs::path& user, const fs::path&) {
             // A journal in a final phase is held to the same rule: its stage must not be cleaned
             // away unchecked.
             return journal(real.target, user, real.backup, JournalPhase::rolled_back);
         },
         foreign},
        {"a prepared journal whose backup is a user's folder and whose target is missing",
         "1-1.journal.json",
         [&](const Paths&, const fs::path& user, const fs::path&) {
             // With the target missing and the backup present, this looks like a commit stopped
             // after its first rename. Putting the backup back would rename the user's folder to
             // "moved", which expect_untouched looks for.
             return journal(user.parent_path() / "moved", user.parent_path() / "x" / "stage", user,
                            JournalPhase::prepared);
         },
         foreign},
        {"a world folder as the backup", "1-1.journal.json",
         [&](const Paths& real, const fs::path&, const fs::path& world) {
             // The same picture with a world as the backup: a rollback would rename that world to
             // "gone".
             return journal(real.target.parent_path() / "gone", real.stage, world, JournalPhase::backed_up);
         },
         foreign},
        {"a file name that is no transaction id", "1_1.journal.json",
         [&](const Paths& real, const fs::path& user, const fs::path&) {
             // The stage is foreign here as well, so the expected reason shows that the file name
             // is judged before the paths.
             return journal(real.target, user, real.backup, JournalPhase::staging);
         },
         "的文件名不是本工具的事务编号"},
        {"paths where strings belong", "1-1.journal.json",
         [&](const Paths&, const fs::path&, const fs::path&) {
             // This is well-formed JSON with an array where text is due, so reading fails on the
             // type; the next case fails on the syntax.
             return std::string(R"({"target": ["a"], "stage": "s", "backup": "b", "phase": "staging", "expected": "x"})");
         },
         "无法读取（"},
        {"half written", "1-1.journal.json", [&](const Paths&, const fs::path&, const fs::path&) { return "{ \"ta"; },
         "无法读取（"},
    };
    const std::string advice = "，未做任何改动，请核对该日志及其所指的文件夹，确认不再需要后将其移出恢复记录目录：";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TransferSaves saves;
        saves.write();
        const fs::path user_stage = saves.root / "documents" / "stage";
        write_test_file(user_stage / "letter.txt", "keep me");
        const fs::path world_stage = saves.save_folder / "stage";
        test_support::minimal_world("stage", RelPath("s.sav"), 1, {0, 0, 0}).write_to(world_stage);
        const WorldFingerprint user_fp = world_fingerprint(user_stage);
        const WorldFingerprint world_fp = world_fingerprint(world_stage);
        // Made before the journal is planted; its two fingerprints later serve as the reference
        // for the source and target worlds.
        const PrecheckedTransfer precheck = saves.prechecked();
        // What begin_transaction would write for this target and id.
        const fs::path folder = transaction_folder(canonical_path(saves.target_path()), "1-1");
        const Paths real{canonical_path(saves.target_path()), folder / "stage", folder / "original"};
        const fs::path journal_path = saves.state / c.file;
        write_test_file(journal_path, c.text(real, user_stage, world_stage));
        const std::string journal_bytes = read_test_file(journal_path);

        // Compares only the start and the end of a message, leaving out details between them such
        // as the cause of a failed read. `before` and `after` are the text the scan wraps around
        // the message; the transfer's error comes without it.
        auto expect_message = [&](const std::string& text, const std::string& before, const std::string& after) {
            const std::string head = before + "事务日志" + c.reason;
            const std::string tail = advice + display_path(journal_path) + after;
            EXPECT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
        };
        // A folder that has vanished gives "missing", so its loss shows as a mismatch.
        const auto fingerprint = [](const fs::path& folder) {
            return test_support::is_folder(folder) ? world_fingerprint(folder) : "missing";
        };
        auto expect_untouched = [&] {
            EXPECT_EQ(fingerprint(user_stage), user_fp);
            EXPECT_EQ(fingerprint(world_stage), world_fp);
            EXPECT_EQ(fingerprint(saves.target_path()), precheck.target_fingerprint);
            EXPECT_EQ(fingerprint(saves.source_path()), precheck.source_fingerprint);
            EXPECT_EQ(read_test_file(journal_path), journal_bytes);
            EXPECT_FALSE(test_support::exists(saves.root / "documents" / "moved"));
            // A transfer creates this folder when it begins its transaction, so its absence shows
            // that none was begun.
            EXPECT_FALSE(test_support::exists(saves.root / "game" / "velmora-backups"));
        };

        const ScanResult scan = scan_after_recovery(saves.save_folder, saves.state);
        // With no error line, the empty text fails the check instead of an index past the end.
        expect_message(scan.errors.empty() ? "" : scan.errors[0], "中断的转移未能恢复：",
                       "；恢复记录目录：" + display_path(saves.state));
        // The source, the target and the world called "stage" have one character each.
        EXPECT_EQ(scan.characters.size(), 3u);
        EXPECT_TRUE(scan.settled.empty());
        expect_untouched();

        SilentReporter reporter;
        std::string error;
        try {
            // The scan left the journal in place, so the transfer meets it again and must refuse
            // before it changes anything.
            run_transfer(precheck, saves.state, reporter, test_support::no_game());
            ADD_FAILURE() << "the transfer ran";
        } catch (const Error& e) {
            error = e.full_text();
        }
        expect_message(error, "", "");
        expect_untouched();
    }
}

}  // namespace
}  // namespace corvane
