#include "transfer/precheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"
#include "migration/migrate.h"
#include "storage/world_tree.h"
#include "support/fixture_worlds.h"
#include "support/seams.h"
#include "support/transfer_saves.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedProcessList;
using testing::TempDir;
using testing::write_test_file;

// The default source and target worlds in "game/save/" of a temporary folder.
using Saves = testing::TransferSaves;

// Runs the pre-check; the error's full text, or "" on success.
std::string precheck_error(const CharacterRef& source, const CharacterRef& target,
                           PrecheckReport* out = nullptr) {
    try {
        PrecheckReport report = run_precheck(source, target, ContentOptions{});
        if (out != nullptr) *out = std::move(report);
        return "";
    } catch (const Error& e) {
        return e.full_text();
    }
}

struct ScopedDryRunHook {
    explicit ScopedDryRunHook(PrecheckHook hook) { set_precheck_dry_run_hook(std::move(hook)); }
    ~ScopedDryRunHook() { set_precheck_dry_run_hook(nullptr); }
};

TEST(Precheck, RefusesWhileTheGameRunsBeforeReadingAnything) {
    ScopedProcessList game({"bash", "Cataclysm-tiles.exe"});
    // The worlds do not even exist: the guard comes first.
    TempDir dir;
    EXPECT_EQ(precheck_error({dir / "a", "a.sav"}, {dir / "b", "b.sav"}), "请完全退出游戏后再操作");
}

TEST(Precheck, RefusesOneWorldUnderTwoNamesBeforeFingerprinting) {
    Saves saves;
    saves.write();
    // A link inside the world would fail any fingerprint ("symlink in world"),
    // so the refusal below proves no fingerprint was taken first.
    fs::create_symlink("master.gsav", saves.source_path() / "link");
    fs::create_directory_symlink(saves.save_folder, saves.dir / "alias");
    fs::create_directory(saves.save_folder / "x");

    const fs::path world = saves.source_path();
    const fs::path forms[] = {
        saves.dir / "alias" / saves.source.folder,
        saves.save_folder / "x" / ".." / saves.source.folder,
        world / ".",
        fs::relative(world, fs::current_path()),
    };
    for (const fs::path& other : forms) {
        EXPECT_EQ(precheck_error(saves.source_ref(), {other, "bob.sav"}), "来源与目标不能是同一世界")
            << other;
    }
}

TEST(Precheck, MissingWorldFailsNamingTheFolder) {
    Saves saves;
    saves.write();
    const fs::path gone = saves.save_folder / "gone";
    const std::string expected = "IO error for operation on " + gone.string() +
                                 ": No such file or directory (os error 2)";
    EXPECT_EQ(precheck_error({gone, "alice.sav"}, saves.target_ref()), expected);
    EXPECT_EQ(precheck_error(saves.source_ref(), {gone, "bob.sav"}), expected);
}

TEST(Precheck, SpecialFileInEitherWorldFailsNamingIt) {
    struct Case {
        bool in_target;
        const char* name;
        testing::SpecialFile kind;
    };
    // A FIFO would block the pre-check; a device like the zero device would
    // be read until memory runs out.
    const Case cases[] = {
        {true, "pipe.json", testing::SpecialFile::fifo},
        {true, "zero.json", testing::SpecialFile::zero_device},
        {false, "zero.json", testing::SpecialFile::zero_device},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Saves saves;
        saves.write();
        const fs::path special = (c.in_target ? saves.target_path() : saves.source_path()) / c.name;
        const std::string made = testing::make_special_file(special, c.kind);
        if (!made.empty()) {
            skipped += made + "\n";
            continue;
        }
        testing::Watchdog watchdog(20);
        EXPECT_EQ(precheck_error(saves.source_ref(), saves.target_ref()),
                  "special file in world: " + special.string());
    }
    if (!skipped.empty()) GTEST_SKIP() << "cases left out: " << skipped;
}

TEST(Precheck, DryRunLeavesBothWorldsUnchangedAndReportsWhatWouldMove) {
    Saves saves;
    saves.write();
    const WorldFingerprint source_before = world_fingerprint(saves.source_path());
    const WorldFingerprint target_before = world_fingerprint(saves.target_path());

    PrecheckReport report;
    const ContentOptions options{true, false, true, false, true};
    std::string error;
    try {
        report = run_precheck(saves.source_ref(), saves.target_ref(), options);
    } catch (const Error& e) {
        error = e.full_text();
    }
    ASSERT_EQ(error, "");

    EXPECT_EQ(world_fingerprint(saves.source_path()), source_before);
    EXPECT_EQ(world_fingerprint(saves.target_path()), target_before);
    EXPECT_EQ(report.source, saves.source_ref());
    EXPECT_EQ(report.target, saves.target_ref());
    EXPECT_EQ(report.source_fingerprint, source_before);
    EXPECT_EQ(report.target_fingerprint, target_before);
    EXPECT_EQ(report.options, options);

    // The same migration on fresh storages gives the same report.
    const WorldStorage source = open_world_storage(saves.source_path());
    WorldStorage target = open_world_storage(saves.target_path());
    EXPECT_EQ(report.report, migrate_character(source, target, saves.source.save, saves.target.save, options));

    auto [transfer, migration] = split_precheck_report(report);
    EXPECT_EQ(transfer.target_fingerprint, target_before);
    EXPECT_EQ(migration, report.report);
}

TEST(Precheck, WorldChangedDuringTheDryRunFails) {
    for (const bool change_source : {true, false}) {
        SCOPED_TRACE(change_source ? "source" : "target");
        Saves saves;
        saves.write();
        const fs::path world = change_source ? saves.source_path() : saves.target_path();
        const WorldFingerprint before = world_fingerprint(world);
        ScopedDryRunHook hook([&] { write_test_file(world / "master.gsav", "{}"); });
        const std::string error = precheck_error(saves.source_ref(), saves.target_ref());
        EXPECT_EQ(error, "存档发生变化，请重新预检查");
    }
}

TEST(Precheck, MigrationRefusalReachesTheCallerUnchanged) {
    Saves saves;
    saves.source.player().as_object()["in_vehicle"] = true;
    saves.write();
    const WorldFingerprint target_before = world_fingerprint(saves.target_path());
    const std::string error = precheck_error(saves.source_ref(), saves.target_ref());
    EXPECT_EQ(error, "请先离开载具或坐骑再迁移");
    EXPECT_EQ(world_fingerprint(saves.target_path()), target_before);
}

}  // namespace
}  // namespace corvane
