#include "transfer/precheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "migration/migrate.h"
#include "platform/durable.h"
#include "platform/path_text.h"
#include "storage/world_tree.h"
#include "support/fixture_worlds.h"
#include "support/seams.h"
#include "support/system.h"
#include "support/transfer_saves.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_test_file;

// The default source and target worlds in "game/save/" of a temporary folder.
using Saves = test_support::TransferSaves;

// Runs the pre-check, with no game running unless `env` says otherwise; the
// error's full text, or "" on success.
std::string precheck_error(const CharacterRef& source, const CharacterRef& target,
                           PrecheckReport* out = nullptr, const TransferEnv& env = test_support::no_game()) {
    try {
        PrecheckReport report = run_precheck(source, target, ContentOptions{}, env);
        if (out != nullptr) *out = std::move(report);
        return "";
    } catch (const Error& e) {
        return e.full_text();
    }
}

TEST(Precheck, RefusesWhileTheGameRunsBeforeReadingAnything) {
    const TransferEnv game = test_support::with_processes({"bash", "Cataclysm-game.exe"});
    // The worlds do not even exist: the guard comes first.
    TempDir dir;
    EXPECT_EQ(precheck_error({dir / "a", "a.sav"}, {dir / "b", "b.sav"}, nullptr, game), "请完全退出游戏后再操作");
}

TEST(Precheck, RefusesOneWorldUnderTwoNamesBeforeFingerprinting) {
    Saves saves;
    saves.write();
    const fs::path world = saves.source_path();
    std::vector<fs::path> forms;
    // A link inside the world would fail any fingerprint ("symlink in world"),
    // so the refusal below proves no fingerprint was taken first. Wine, where
    // the Windows tests run, cannot create links: there a file of the world
    // held open with no sharing, which no fingerprint can read, proves it.
    std::optional<LockFile> unreadable;
    if (test_support::running_on_windows()) {
        unreadable = LockFile::acquire(world / "master.gsav");
    } else {
        fs::create_symlink("master.gsav", world / "link");
        fs::create_directory_symlink(saves.save_folder, saves.dir / "alias");
        forms.push_back(saves.dir / "alias" / path_from_utf8(saves.source.folder));
    }
    fs::create_directory(saves.save_folder / "x");
    forms.push_back(saves.save_folder / "x" / ".." / path_from_utf8(saves.source.folder));
    forms.push_back(world / ".");
    for (const fs::path& other : forms) {
        EXPECT_EQ(precheck_error(saves.source_ref(), {other, "bob.sav"}), "来源与目标不能是同一世界")
            << other;
    }
    // A relative name. On Windows the temporary folder may lie on another
    // drive than the current folder, where no relative name leads: the save
    // folder is made the current folder for that check then.
    const fs::path current = fs::current_path();
    if (fs::relative(world, current).empty()) fs::current_path(saves.save_folder);
    const fs::path relative = fs::relative(world, fs::current_path());
    EXPECT_EQ(precheck_error(saves.source_ref(), {relative, "bob.sav"}), "来源与目标不能是同一世界") << relative;
    fs::current_path(current);
}

TEST(Precheck, MissingWorldFailsNamingTheFolder) {
    Saves saves;
    saves.write();
    const fs::path gone = saves.save_folder / "gone";
    const std::string expected = "IO error for operation on " + display_path(gone) + ": " +
                                 test_support::system_error_text(test_support::SystemError::no_such_file);
    EXPECT_EQ(precheck_error({gone, "alice.sav"}, saves.target_ref()), expected);
    EXPECT_EQ(precheck_error(saves.source_ref(), {gone, "bob.sav"}), expected);
}

TEST(Precheck, SpecialFileInEitherWorldFailsNamingIt) {
    struct Case {
        bool in_target;
        const char* name;
        test_support::SpecialFile kind;
    };
    // A FIFO would block the pre-check; a device like the zero device would
    // be read until memory runs out.
    const Case cases[] = {
        {true, "pipe.json", test_support::SpecialFile::fifo},
        {true, "zero.json", test_support::SpecialFile::zero_device},
        {false, "zero.json", test_support::SpecialFile::zero_device},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Saves saves;
        saves.write();
        const fs::path special = (c.in_target ? saves.target_path() : saves.source_path()) / c.name;
        const std::string made = test_support::make_special_file(special, c.kind);
        if (!made.empty()) {
            skipped += made + "\n";
            continue;
        }
        test_support::Watchdog watchdog(20);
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
        report = run_precheck(saves.source_ref(), saves.target_ref(), options, test_support::no_game());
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
        TransferEnv env = test_support::no_game();
        env.after_dry_run = [&] { write_test_file(world / "master.gsav", "{}"); };
        const std::string error = precheck_error(saves.source_ref(), saves.target_ref(), nullptr, env);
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

// Worlds whose identifiers cannot be trusted; what the pre-check and the
// transfer must refuse with, the counter or the id named.
struct UntrustedIds {
    std::string name;
    std::function<void(Saves&)> arrange;
    std::string error;
};

std::vector<UntrustedIds> untrusted_ids() {
    const auto counter = [](const char* key) {
        return "目标世界 master.gsav 的计数器 " + std::string(key) + " 不是 64 位范围内的整数，无法分配新编号";
    };
    return {
        {"a vehicle counter beyond 64 bits",
         [](Saves& s) { s.target.master().as_object()["next_vehicle_uid"] = parse_json("1" + std::string(30, '0')); },
         counter("next_vehicle_uid")},
        {"an NPC counter that fits only unsigned 64 bits",
         [](Saves& s) { s.target.master().as_object()["next_npc_id"] = std::uint64_t{18446744073709551615u}; },
         counter("next_npc_id")},
        {"a moving NPC with the source character's id",
         [](Saves& s) {
             s.source.overmap_of_tile(2, 2).as_object()["npcs"].as_array().push_back(
                 test_support::make_npc(test_support::source_player_id, "Twin", {50, 50, 0}));
             s.source.player().as_object()["followers"] = parse_json("[3]");
         },
         "来源 NPC ID=3 与来源角色 ID 重复，无法分配新编号"},
        {"a target NPC that already has the next NPC id",
         [](Saves& s) {
             s.source.overmap_of_tile(2, 2).as_object()["npcs"].as_array().push_back(
                 test_support::make_npc(5, "Rex", {50, 50, 0}));
             // The target's counter hands out 8 next.
             s.target.overmap_of_tile(12, 17).as_object()["npcs"].as_array().push_back(
                 test_support::make_npc(8, "Away", {3000, 3000, 0}));
         },
         "目标大地图 o.0.0 中已有 NPC ID=8，与迁入的 NPC 编号重复"},
    };
}

TEST(Precheck, UntrustedIdentifiersAreRefusedNamingThem) {
    for (const UntrustedIds& c : untrusted_ids()) {
        SCOPED_TRACE(c.name);
        Saves saves;
        c.arrange(saves);
        saves.write();
        const WorldFingerprint target_before = world_fingerprint(saves.target_path());
        const std::string error = test_support::error_of([&] {
            run_precheck(saves.source_ref(), saves.target_ref(), ContentOptions{false, false, true, false, false},
                         test_support::no_game());
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(world_fingerprint(saves.target_path()), target_before);
    }
}

}  // namespace
}  // namespace corvane
