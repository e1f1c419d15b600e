// A transfer killed at every point where it changes the disk: after the next
// transfer's recovery scan the target world is either the old world or the
// fully migrated one, byte for byte, and nothing that recovery must keep is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/durable.h"
#include "platform/path_text.h"
#include "storage/journal.h"
#include "storage/transaction.h"
#include "storage/world_tree.h"
#include "support/fixture_worlds.h"
#include "support/system.h"
#include "support/seams.h"
#include "support/transfer_saves.h"
#include "support/world_builder.h"
#include "transfer/recovery_scan.h"
#include "transfer/transfer_runner.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::migrated_fingerprint;
using test_support::read_test_file;
using test_support::TempDir;
using test_support::write_test_file;

constexpr std::string_view earlier_record = "earlier record";

// The default worlds of a transfer, written, with an earlier result record in
// the recovery-records folder; every content switch but stripping is on.
struct Saves : test_support::TransferSaves {
    Saves() {
        write();
        write_test_file(state / "result.json", earlier_record);
    }
    PrecheckedTransfer prechecked() const {
        return TransferSaves::prechecked(ContentOptions{true, true, true, true, false});
    }
};

// Every change point of one whole transfer, in order.
std::vector<std::string> change_points(const Saves& saves) {
    std::vector<std::string> points;
    test_support::RecordingReporter reporter;
    run_transfer(saves.prechecked(), saves.state, reporter,
                 test_support::with_fault_hook([&](std::string_view point) { points.emplace_back(point); }));
    return points;
}

// The child's work: the transfer of the arguments' precheck (source world,
// source save, target world, target save, both fingerprints), recovery
// records in the given folder, ended at change point `kill_at` (counted from 1).
int transfer_until_killed(const std::vector<std::string>& args) {
    const PrecheckedTransfer precheck =
        test_support::precheck_from_args(args, ContentOptions{true, true, true, true, false});
    const fs::path state = path_from_utf8(args[6]);
    const std::size_t kill_at = std::stoul(args[7]);
    std::size_t seen = 0;
    const TransferEnv env = test_support::with_fault_hook([&](std::string_view) {
        if (++seen == kill_at) test_support::kill_self();
    });
    test_support::RecordingReporter reporter;
    try {
        run_transfer(precheck, state, reporter, env);
    } catch (...) {
        return 2;
    }
    return 1;
}

// Runs the transfer in a child process that kills itself at change point
// `kill_at`. True when the child died that way.
bool transfer_killed_at(const Saves& saves, std::size_t kill_at) {
    const PrecheckedTransfer precheck = saves.prechecked();
    const test_support::ChildEnd end = test_support::run_child(
        "transfer", test_support::precheck_args(precheck, {display_path(saves.state), std::to_string(kill_at)}),
        transfer_until_killed);
    return end.killed;
}

std::vector<fs::path> journals_in(const fs::path& state) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(state)) {
        if (display_path(e.path().filename()).ends_with(".journal.json")) found.push_back(e.path());
    }
    return found;
}

TEST(TransferCrash, EveryChangePointLeavesTheOldOrTheMigratedWorld) {
    test_support::serve_child("transfer", transfer_until_killed);
    std::vector<std::string> points;
    WorldFingerprint old_fp, migrated_fp, source_fp;
    {
        Saves reference;
        old_fp = world_fingerprint(reference.target_path());
        source_fp = world_fingerprint(reference.source_path());
        try {
            migrated_fp = migrated_fingerprint(reference, reference.prechecked().options);
            points = change_points(reference);
        } catch (const Error& e) {
            FAIL() << e.full_text();
        }
        ASSERT_EQ(world_fingerprint(reference.target_path()), migrated_fp);
    }
    ASSERT_NE(old_fp, migrated_fp);

    // The points cover every journal write (temporary file, then the
    // replace), the transaction folder, the staging copy, the staged files,
    // both renames of the commit and the result record.
    auto count = [&](std::string_view head, std::string_view part) {
        std::size_t n = 0;
        for (const auto& p : points) n += p.starts_with(head) && p.find(part) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("write ", ".journal.tmp"), 4u);
    EXPECT_EQ(count("replace ", ".journal.tmp"), 4u);
    EXPECT_EQ(count("create ", "velmora-backups"), 1u);
    EXPECT_EQ(count("copy ", "stage"), 1u);
    EXPECT_EQ(count("write staged files ", "stage"), 1u);
    EXPECT_EQ(count("rename ", " -> "), 2u);
    EXPECT_EQ(count("write ", "result.tmp"), 1u);
    EXPECT_EQ(count("replace ", "result.tmp"), 1u);

    for (std::size_t kill_at = 1; kill_at <= points.size(); ++kill_at) {
        SCOPED_TRACE(points[kill_at - 1]);
        Saves saves;
        ASSERT_TRUE(transfer_killed_at(saves, kill_at));

        // What the next transfer does first.
        ASSERT_NO_THROW(scan_recovery_records(saves.state));
        ASSERT_NO_THROW(scan_recovery_records(saves.state));  // settled for good

        const WorldFingerprint target_fp = world_fingerprint(saves.target_path());
        EXPECT_TRUE(target_fp == old_fp || target_fp == migrated_fp);

        const auto journals = journals_in(saves.state);
        ASSERT_LE(journals.size(), 1u);
        if (journals.empty()) {
            // Killed before the first journal was in place: nothing happened yet.
            EXPECT_EQ(target_fp, old_fp);
            continue;
        }
        const Journal journal = read_journal(journals[0]);
        if (journal.phase == JournalPhase::complete) {
            EXPECT_EQ(target_fp, migrated_fp);
            ASSERT_TRUE(test_support::is_folder(journal.backup));
            EXPECT_EQ(world_fingerprint(journal.backup), old_fp);
            EXPECT_FALSE(test_support::exists(journal.stage));
        } else {
            EXPECT_EQ(journal.phase, JournalPhase::rolled_back);
            EXPECT_EQ(target_fp, old_fp);
            EXPECT_FALSE(test_support::exists(journal.backup));
            // The staging copy goes with the rollback.
            EXPECT_FALSE(test_support::exists(journal.stage));
        }
        EXPECT_EQ(world_fingerprint(saves.source_path()), source_fp);

        // The record is the earlier one or the whole new one, never a part.
        const std::string record = read_test_file(saves.state / "result.json");
        if (record != earlier_record) {
            EXPECT_EQ(journal.phase, JournalPhase::complete);
            EXPECT_EQ(parse_json(record).at("backup"), Json(strict_path_text(journal.backup)));
        }
    }
}

// Killed between the two renames of the commit, the target world lies in its
// transaction folder; the window's next scan settles the transaction first
// and lists the world again, as it was.
TEST(TransferCrash, ScanAfterACrashBetweenTheCommitRenamesListsTheTargetAgain) {
    test_support::serve_child("transfer", transfer_until_killed);
    std::vector<std::string> points;
    {
        Saves reference;
        points = change_points(reference);
    }
    std::size_t renames = 0, kill_at = 0;
    for (std::size_t i = 0; i < points.size() && kill_at == 0; ++i)
        if (points[i].starts_with("rename ") && ++renames == 2) kill_at = i + 1;
    ASSERT_NE(kill_at, 0u);

    Saves saves;
    const WorldFingerprint old_fp = world_fingerprint(saves.target_path());
    ASSERT_TRUE(transfer_killed_at(saves, kill_at));
    ASSERT_FALSE(test_support::exists(saves.target_path()));

    const ScanResult result = scan_after_recovery(saves.save_folder, saves.state);
    // The result says which target world recovery restored.
    EXPECT_EQ(result.settled, (std::vector<SettledTransaction>{
                                  {canonical_path(saves.target_path()), JournalPhase::rolled_back}}));
    const Json scan = scan_result_to_json(result);
    std::vector<std::string> listed;
    for (const Json& c : list(scan, "characters")) listed.emplace_back(member(c, "world").as_string());
    EXPECT_EQ(listed, (std::vector<std::string>{display_path(saves.source_path()), display_path(saves.target_path())}));
    EXPECT_EQ(list(scan, "errors").size(), 0u);
    EXPECT_EQ(world_fingerprint(saves.target_path()), old_fp);
    const auto journals = journals_in(saves.state);
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(read_journal(journals[0]).phase, JournalPhase::rolled_back);
}

}  // namespace
}  // namespace corvane
