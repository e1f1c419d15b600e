#include "transfer/recovery_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/durable.h"
#include "storage/journal.h"
#include "storage/world_tree.h"
#include "support/fixture_worlds.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_test_file;

// A minimal world "w" in "game/save", moved aside as a crash between the two
// commit renames leaves it: the journal says "backed_up", the world lies in
// its transaction folder as the backup, next to the staged copy.
struct HalfMoved {
    TempDir dir;
    fs::path save_folder = dir / "game" / "save";
    fs::path world = save_folder / "w";
    fs::path folder = dir / "game" / "velmora-backups" / "1-1";
    fs::path state = dir / "state";
    fs::path journal = state / "1-1.journal.json";
    WorldFingerprint old_fp;

    HalfMoved() {
        test_support::minimal_world("w", RelPath("a.sav"), 1, {0, 0, 0}).write_to(world);
        old_fp = world_fingerprint(world);
        fs::create_directories(folder);
        fs::copy(world, folder / "stage", fs::copy_options::recursive);
        fs::rename(world, folder / "original");
        write_journal(journal, Journal{world, folder / "stage", folder / "original", JournalPhase::backed_up, old_fp});
    }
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
        std::string phase;
        std::string first_error;  // "" for none
    };
    const std::string ambiguous = "ambiguous transaction; retain all files for recovery";
    const Case cases[] = {
        {"settled first", [](HalfMoved&) { return std::nullopt; }, true, "rolled_back", ""},
        {"another process holds the lock: scanned as it is",
         [](HalfMoved& h) { return LockFile::acquire(h.state / "transfer.lock"); }, false, "backed_up",
         ""},
        {"a recovery that fails becomes the first error line",
         [](HalfMoved& h) {
             // Put back by hand, with the backup still there too: no rule decides.
             fs::copy(h.folder / "original", h.world, fs::copy_options::recursive);
             return std::nullopt;
         },
         true, "backed_up",
         "中断的转移未能恢复：" + ambiguous + "；恢复记录目录："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HalfMoved h;
        const auto keep = c.arrange(h);
        const Json scan = scan_result_to_json(scan_after_recovery(h.save_folder, h.state));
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
        if (c.listed) {
            EXPECT_EQ(world_fingerprint(h.world), h.old_fp);
        }
        EXPECT_EQ(fs::exists(h.folder / "stage"), c.phase != "rolled_back");
    }
}

TEST(RecoveryScan, WithoutRecoveryRecordsNothingIsCreated) {
    TempDir dir;
    test_support::minimal_world("w", RelPath("a.sav"), 1, {0, 0, 0}).write_to(dir / "save" / "w");
    EXPECT_FALSE(settle_interrupted_transfers(dir / "state"));
    const Json scan = scan_result_to_json(scan_after_recovery(dir / "save", dir / "state"));
    EXPECT_EQ(list(scan, "characters").size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "state"));
}

TEST(RecoveryScan, RecoveryRecordsInsideAWorldAreNotSettled) {
    for (const bool state_exists : {true, false}) {
        SCOPED_TRACE(state_exists ? "the folder exists" : "no such folder yet");
        TempDir dir;
        const fs::path world = dir / "save" / "w", state = world / "tool" / "corvane-state";
        test_support::minimal_world("w", RelPath("a.sav"), 1, {0, 0, 0}).write_to(world);
        if (state_exists) fs::create_directories(state);
        const WorldFingerprint before = world_fingerprint(world);

        const Json scan = scan_result_to_json(scan_after_recovery(dir / "save", state));
        EXPECT_EQ(list(scan, "characters").size(), 1u);
        const auto& errors = list(scan, "errors");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(std::string(errors[0].as_string()),
                  "恢复记录目录 " + state.string() + " 位于世界文件夹 " + world.string() +
                      " 内，请将本工具移到所有世界文件夹之外后重试");
        EXPECT_EQ(world_fingerprint(world), before);
        EXPECT_FALSE(fs::exists(state / "transfer.lock"));
    }
}

}  // namespace
}  // namespace corvane
