/*
 * Runs whole transfers on real folders and checks what each one leaves behind: both worlds, the
 * backup, the stage, the journal, the result record and the lock file. A case writes its worlds,
 * takes a pre-check with both fingerprints and then calls the transfer; where a run must break at
 * a chosen step, a fault hook receives the name of the step and throws or edits files there. The
 * outcome is read back from disk, mostly by comparing fingerprints with those of the pre-check and
 * by reading the journal's phase. The order matters: a change made after the pre-check is one the
 * transfer has to notice, while one made before it belongs to the accepted state.
 */
#include "transfer/transfer_runner.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "migration/migrate.h"
#include "platform/path_text.h"
#include "platform/durable.h"
#include "storage/journal.h"
#include "storage/transaction.h"
#include "storage/world_tree.h"
#include "support/fixture_worlds.h"
#include "support/system.h"
#include "support/seams.h"
#include "support/small_disk.h"
#include "support/transfer_saves.h"
#include "support/world_builder.h"
#include "transfer/result_record.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::error_of;
using test_support::fail_at;
using test_support::FixtureWorld;
using test_support::migrated_fingerprint;
using test_support::read_test_file;
using test_support::RecordingReporter;
using test_support::TempDir;
using test_support::with_fault_hook;
using test_support::write_test_file;

// The trailing space belongs to the prefix: what follows it in the point's text is the stage
// folder's path and nothing else.
constexpr std::string_view staged_write = "write staged files ";

// The default worlds of a transfer in a temporary folder (or in `root`), and
// the environment a transfer on them runs in: no game runs unless a case says so.
struct Saves : test_support::TransferSaves {
    using TransferSaves::TransferSaves;
    // Cases replace this member to bring in a running game or a fault hook. It takes effect only
    // where the case passes it on, since transfer_error falls back to its own default environment.
    TransferEnv env = test_support::no_game();
};

// Runs the transfer, with no game running unless `env` says otherwise; the
// error's full text, or "" on success.
std::string transfer_error(const PrecheckedTransfer& precheck, const fs::path& state,
                           TransferOutcome* out = nullptr, const TransferEnv& env = test_support::no_game()) {
    RecordingReporter reporter;
    try {
        // The outcome is moved out only after the run has returned, so on an error the caller's
        // object keeps its earlier value. Only Error is turned into text; another kind of
        // exception leaves this function and fails the test.
        TransferOutcome outcome = run_transfer(precheck, state, reporter, env);
        if (out != nullptr) *out = std::move(outcome);
        return "";
    } catch (const Error& e) {
        return e.full_text();
    }
}

// A fault hook that calls `action` with the stage folder when the
// staged files are about to be written.
FaultHook at_staged_write(std::function<void(const fs::path& stage)> action) {
    // The action is captured by value because the hook outlives this call. For the point "write
    // staged files /g/stage" the action gets the path /g/stage. An exception thrown by the action
    // passes through the hook into the transfer, which is how a case makes this step fail.
    return [action](std::string_view point) {
        if (point.starts_with(staged_write)) action(fs::path(std::string(point.substr(staged_write.size()))));
    };
}

TEST(TransferRunner, CommittedTransferSwapsTheWorldsAndKeepsTheBackup) {
    Saves saves;
    saves.write();
    const ContentOptions options{true, true, true, true, false};
    const PrecheckedTransfer precheck = saves.prechecked(options);
    WorldFingerprint expected;
    // Worked out before the run, while the target folder still holds its old world.
    expected = migrated_fingerprint(saves, options);

    RecordingReporter reporter;
    TransferOutcome outcome;
    ASSERT_EQ(error_of([&] { outcome = run_transfer(precheck, saves.state, reporter, saves.env); }), "");

    // The texts show the order of the work: backup and stage first, then the migration, then the
    // commit. Failed runs stop somewhere along this list.
    EXPECT_EQ(reporter.texts, (std::vector<std::string>{"正在备份目标并建立暂存副本…",
                                                        "正在转移角色、地图及关联任务…", "正在提交存档…"}));
    EXPECT_TRUE(outcome.warnings.empty());

    const auto ids = saves.transactions();
    ASSERT_EQ(ids.size(), 1u);
    const fs::path folder = saves.backups() / ids[0];
    EXPECT_EQ(outcome.backup, folder / "original");
    // The backup is the old target world unchanged, and the stage folder is gone because it has
    // become the target.
    EXPECT_EQ(world_fingerprint(outcome.backup), precheck.target_fingerprint);
    EXPECT_FALSE(test_support::exists(folder / "stage"));
    EXPECT_EQ(world_fingerprint(saves.target_path()), expected);
    // Guards the check above it: if the migration changed nothing, the expected and the old
    // fingerprint would be equal and the swap would prove nothing.
    EXPECT_NE(expected, precheck.target_fingerprint);
    EXPECT_EQ(world_fingerprint(saves.source_path()), precheck.source_fingerprint);

    // The lock file stays in the folder after the run, empty. Its presence therefore does not mean
    // that a transfer is going on; the held lock does.
    EXPECT_EQ(saves.state_entries(),
              (std::vector<std::string>{ids[0] + ".journal.json", "result.json", "transfer.lock"}));
    EXPECT_EQ(read_journal(saves.state / (ids[0] + ".journal.json")).phase, JournalPhase::complete);
    EXPECT_EQ(read_test_file(saves.state / "transfer.lock"), "");

    // The record holds the report of this very migration.
    const WorldStorage source = open_world_storage(saves.source_path());
    // The backup holds the target as it was before the transfer, so migrating the same character
    // into it again must give the same report, down to the bytes of the record.
    WorldStorage old_target = open_world_storage(outcome.backup);
    const MigrationReport report =
        migrate_character(source, old_target, saves.source.save, saves.target.save, options);
    EXPECT_EQ(read_test_file(saves.state / "result.json"),
              to_pretty(build_result_record(outcome.backup, report, {})));
}

TEST(TransferRunner, EachTransferGetsItsOwnIdAndReplacesTheRecord) {
    Saves saves;
    saves.write();
    TransferOutcome first;
    const std::string error = transfer_error(saves.prechecked(), saves.state, &first);
    ASSERT_EQ(error, "");
    const std::string first_record = read_test_file(saves.state / "result.json");

    // The migrated target has a new character in place; moving the source
    // character once more needs a fresh target world.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    saves.target.write_to(saves.target_path());
    TransferOutcome second;
    // Taken anew, because the target folder was written again after the first transfer.
    ASSERT_EQ(transfer_error(saves.prechecked(), saves.state, &second), "");
    EXPECT_NE(first.backup, second.backup);

    const auto ids = saves.transactions();
    ASSERT_EQ(ids.size(), 2u);
    // An id is two positive numbers joined by a hyphen, without leading zeros; the group catches
    // the second one.
    const std::regex form("[1-9][0-9]*-([1-9][0-9]*)");
    for (const std::string& id : ids) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(id, m, form)) << id;
        // Both transfers run in this process, so the second number is the same in both ids and
        // only the first can tell them apart. That is why the pause of 2 ms stands between the two
        // runs.
        EXPECT_EQ(m[1].str(), std::to_string(::getpid()));
        EXPECT_TRUE(test_support::exists(saves.state / (id + ".journal.json")));
    }
    const std::string second_record = read_test_file(saves.state / "result.json");
    EXPECT_EQ(parse_json(first_record).at("backup"), Json(strict_path_text(first.backup)));
    EXPECT_EQ(parse_json(second_record).at("backup"), Json(strict_path_text(second.backup)));
    // The record is replaced and not appended to, so no trace of the first backup may remain in
    // it. The first journal, in contrast, is kept next to the second.
    EXPECT_EQ(second_record.find(first.backup.string()), std::string::npos);
}

// A world folder and a character named in Chinese go through the whole
// transfer; the journal and the result record name the folders by their
// canonical paths (extended-length on Windows, its backslashes doubled in
// the JSON text).
TEST(TransferRunner, ChineseNamesAndCanonicalPathsInTheRecords) {
    Saves saves;
    saves.source.folder = "来源世界";
    saves.target.folder = "目标世界";
    for (FixtureWorld* world : {&saves.source, &saves.target}) {
        const RelPath renamed(world == &saves.source ? "张三.sav" : "李四.sav");
        // Renames the save document by taking its map node out, changing the key and putting it
        // back. The node has to be found under the old name, so world->save is changed only at the
        // end; changed earlier, extract would find nothing and the node would be empty.
        auto node = world->documents.extract(world->save);
        node.key() = renamed;
        world->documents.insert(std::move(node));
        world->save = renamed;
    }
    saves.source.player().as_object()["name"] = "张三";
    saves.write();
    const WorldFingerprint expected = migrated_fingerprint(saves);

    TransferOutcome outcome;
    ASSERT_EQ(transfer_error(saves.prechecked(), saves.state, &outcome), "");
    EXPECT_EQ(world_fingerprint(saves.target_path()), expected);
    const WorldStorage target = open_world_storage(saves.target_path());
    // The character's name comes from the source, yet it is read from the target's save file: the
    // moved character goes into the target's save, which keeps its own file name.
    EXPECT_EQ(parse_save_text(read_world_file(target, RelPath("李四.sav"))).at("player").at("name"), Json("张三"));

    const fs::path canonical_target = canonical_path(saves.target_path());
    const std::string target_text = strict_path_text(canonical_target);
    // Compares two booleans, so the prefix must be there on Windows and must be absent everywhere
    // else.
    EXPECT_EQ(target_text.starts_with("\\\\?\\"), test_support::running_on_windows()) << target_text;
    EXPECT_NE(target_text.find("目标世界"), std::string::npos);
    const std::string backup_text = strict_path_text(outcome.backup);
    EXPECT_EQ(backup_text.starts_with("\\\\?\\"), test_support::running_on_windows()) << backup_text;

    // The texts as they stand in the files.
    const auto in_file = [](const std::string& text) { return to_compact(Json(text)); };
    const std::string record = read_test_file(saves.state / "result.json");
    EXPECT_NE(record.find("\"backup\": " + in_file(backup_text)), std::string::npos) << record;
    const auto ids = saves.transactions();
    ASSERT_EQ(ids.size(), 1u);
    const std::string journal = read_test_file(saves.state / (ids[0] + ".journal.json"));
    EXPECT_NE(journal.find(in_file(target_text)), std::string::npos) << journal;
    EXPECT_NE(journal.find(in_file(backup_text)), std::string::npos) << journal;
    if (test_support::running_on_windows()) {
        EXPECT_NE(record.find("\\\\\\\\?\\\\"), std::string::npos);
    }
}

TEST(TransferRunner, RefusalsBeforeAnyTransactionChangeNothing) {
    struct Case {
        std::string name;
        // Prepares the case after the pre-check (the saves' environment
        // included); may return an object to keep alive while the transfer runs.
        std::function<std::shared_ptr<void>(Saves&)> arrange;
        std::string error;  // a prefix of the full text
    };
    const Case cases[] = {
        {"source edited",
         [](Saves& s) {
             // The edit comes after the pre-check, so the stored source fingerprint no longer fits
             // the folder.
             write_test_file(s.source_path() / "master.gsav", "{}");
             return nullptr;
         },
         "存档在预检查后发生变化，请重新预检查"},
        {"target edited",
         [](Saves& s) {
             // Even an empty file that no save refers to counts as a change of the world.
             write_test_file(s.target_path() / "new.txt", "");
             return nullptr;
         },
         "存档在预检查后发生变化，请重新预检查"},
        {"game running",
         [](Saves& s) {
             s.env = test_support::with_processes({"cataclysm-game"});
             return nullptr;
         },
         "请完全退出游戏后再操作"},
        {"lock held",
         [](Saves& s) {
             fs::create_directories(s.state);
             // The returned object owns the lock. The caller holds it in a variable until the end
             // of the loop body, so the lock is still taken while the transfer runs.
             return std::make_shared<LockFile>(LockFile::acquire(s.state / "transfer.lock"));
         },
         "另一个转移正在进行: " + test_support::system_error_text(test_support::SystemError::lock_held)},
        {"unsettled earlier transaction",
         [](Saves& s) {
             // Target, backup and stage all there: recovery cannot decide.
             const fs::path folder = s.root / "game" / "velmora-backups" / "9-9";
             // The "9-9" folder is a leftover that the new run must settle before it starts its
             // own transaction. With target, backup and stage all present, neither going on nor
             // going back is clearly right, so the run stops and deletes nothing.
             write_test_file(folder / "original" / "f", "");
             write_test_file(folder / "stage" / "f", "");
             write_journal(s.state / "9-9.journal.json",
                           Journal{s.target_path(), folder / "stage", folder / "original", JournalPhase::backed_up,
                                   "x"});
             return nullptr;
         },
         "ambiguous transaction; retain all files for recovery"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Saves saves;
        saves.write();
        const PrecheckedTransfer precheck = saves.prechecked();
        const auto keep = c.arrange(saves);
        // These three are taken after the case was arranged, because the arranging itself may edit
        // the target, create the state folder or add a transaction. What is compared is only the
        // effect of the refused run.
        const WorldFingerprint target_before = world_fingerprint(saves.target_path());
        const auto state_before = saves.state_entries();
        const auto transactions_before = saves.transactions();

        const std::string error = transfer_error(precheck, saves.state, nullptr, saves.env);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test, here and further down.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(world_fingerprint(saves.target_path()), target_before);
        EXPECT_EQ(saves.transactions(), transactions_before);
        std::vector<std::string> expected_state = state_before;
        // Only the lock file may have appeared, once the lock was taken.
        if (c.name != "game running" && std::find(expected_state.begin(), expected_state.end(),
                                                  "transfer.lock") == expected_state.end()) {
            expected_state.push_back("transfer.lock");
            std::sort(expected_state.begin(), expected_state.end());
        }
        // The running game is refused before the lock file is created; the other refusals come
        // after it. In the "lock held" case the file is already in the earlier list and must not
        // be added twice.
        EXPECT_EQ(saves.state_entries(), expected_state);
    }
}

TEST(TransferRunner, RecoveryRecordsInsideAWorldAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string name;
        // The recovery-records folder, and the world the refusal names.
        std::function<fs::path(const Saves&)> state;
        std::function<fs::path(const Saves&)> world;  // none: the transfer succeeds
    };
    const auto target = [](const Saves& s) { return s.target_path(); };
    const auto other = [](const Saves& s) { return s.save_folder / "other"; };
    // The cases differ in where the recovery folder lies relative to a world. A folder inside a
    // world would become part of its content: it would change the fingerprint and, in the target,
    // be moved away with the swap. The folder "gone" does not exist, yet the path through it must
    // still be seen to end inside "other". The last two cases set the limit: a neighbour of the
    // worlds, or a folder that is no world, is accepted.
    const Case cases[] = {
        {"inside the target world", [](const Saves& s) { return s.target_path() / "corvane-state"; }, target},
        {"deeper inside the target world", [](const Saves& s) { return s.target_path() / "tool" / "corvane-state"; },
         target},
        {"the target world itself", target, target},
        {"inside the source world", [](const Saves& s) { return s.source_path() / "corvane-state"; },
         [](const Saves& s) { return s.source_path(); }},
        {"inside another world of the save folder", [](const Saves& s) { return s.save_folder / "other" / "state"; },
         other},
        {"reached through a missing folder and \"..\"",
         [](const Saves& s) { return s.save_folder / "gone" / ".." / "other" / "state"; },
         [](const Saves& s) { return s.save_folder / "other"; }},
        {"beside the worlds in the save folder: allowed", [](const Saves& s) { return s.save_folder / "state"; },
         nullptr},
        {"inside a folder of the save folder that is no world: allowed",
         [](const Saves& s) { return s.save_folder / "tools" / "state"; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Saves saves;
        saves.write();
        test_support::minimal_world("other", RelPath("c.sav"), 1, {0, 0, 0}).write_to(saves.save_folder / "other");
        // Set before the pre-check and the run, so both see the folder under test.
        saves.state = c.state(saves);
        const PrecheckedTransfer precheck = saves.prechecked();
        const WorldFingerprint other_before = world_fingerprint(saves.save_folder / "other");

        const std::string error = transfer_error(precheck, saves.state, nullptr, saves.env);
        EXPECT_EQ(world_fingerprint(saves.source_path()), precheck.source_fingerprint);
        EXPECT_EQ(world_fingerprint(saves.save_folder / "other"), other_before);
        // An empty std::function converts to false, which marks the allowed cases. For them the
        // run must succeed and put its lock file into the chosen folder.
        if (!c.world) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(test_support::exists(saves.state / "transfer.lock"));
            continue;
        }
        EXPECT_EQ(error, "恢复记录目录 " + display_path(saves.state) + " 位于世界文件夹 " +
                             display_path(c.world(saves)) + " 内，请将本工具移到所有世界文件夹之外后重试");
        // Checked only for refusals, since a successful transfer does change the target. The
        // source and the other world must stay the same in both kinds of case.
        EXPECT_EQ(world_fingerprint(saves.target_path()), precheck.target_fingerprint);
        // No lock, no journal, no transaction folder.
        if (c.name != "the target world itself") {
            // When the recovery folder is the target world itself it exists anyway; there the
            // unchanged fingerprint shows that nothing was written into it.
            EXPECT_FALSE(test_support::exists(saves.state));
        }
        EXPECT_TRUE(saves.transactions().empty());
    }
}

TEST(TransferRunner, UntrustedIdentifiersAreRefusedAndTheTargetStaysAsItWas) {
    // Filled in at run time with the counter's name. The pattern is an ordinary string and no
    // compile-time constant, hence fmt::runtime below.
    const std::string counter = "目标世界 master.gsav 的计数器 {} 不是 64 位范围内的整数，无法分配新编号";
    struct Case {
        std::string name;
        std::function<void(Saves&)> arrange;
        std::string error;
    };
    // The vehicle counter is 1 followed by 30 zeros, too large for any 64-bit integer. The NPC
    // counter is 2^64 - 1, which fits unsigned but lies above the signed maximum of
    // 9223372036854775807, and is refused as well: new ids have to fit the signed range.
    const Case cases[] = {
        {"a vehicle counter beyond 64 bits",
         [](Saves& s) { s.target.master().as_object()["next_vehicle_uid"] = parse_json("1" + std::string(30, '0')); },
         fmt::format(fmt::runtime(counter), "next_vehicle_uid")},
        {"an NPC counter that fits only unsigned 64 bits",
         [](Saves& s) { s.target.master().as_object()["next_npc_id"] = std::uint64_t{18446744073709551615u}; },
         fmt::format(fmt::runtime(counter), "next_npc_id")},
        {"a moving NPC with the source character's id",
         [](Saves& s) {
             // Adds to the source an NPC with the id of the source character. The two could not be
             // told apart when new ids are handed out, so the transfer stops instead of choosing
             // one.
             s.source.overmap_of_tile(2, 2).as_object()["npcs"].as_array().push_back(
                 test_support::make_npc(test_support::source_player_id, "Twin", {50, 50, 0}));
         },
         "来源 NPC ID=3 与来源角色 ID 重复，无法分配新编号"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Saves saves;
        // Unlike in the refusal tests above, the bad value is part of the worlds before they are
        // written. The pre-check accepts them, and the refusal comes from the transfer itself.
        c.arrange(saves);
        saves.write();
        const PrecheckedTransfer precheck = saves.prechecked(ContentOptions{false, false, true, false, false});
        EXPECT_EQ(transfer_error(precheck, saves.state, nullptr, saves.env), c.error);
        EXPECT_EQ(world_fingerprint(saves.target_path()), precheck.target_fingerprint);
        EXPECT_EQ(world_fingerprint(saves.source_path()), precheck.source_fingerprint);
    }
}

// A recovery-records folder that cannot be made is named.
TEST(TransferRunner, StateFolderThatIsAFileIsNamed) {
    Saves saves;
    saves.write();
    const PrecheckedTransfer precheck = saves.prechecked();
    write_test_file(saves.state, "a file");
    // The failing step and the folder come first, then the system's own text for a path that is
    // not a folder.
    EXPECT_EQ(transfer_error(precheck, saves.state),
              "creating " + display_path(saves.state) + ": " +
                  test_support::system_error_text(test_support::SystemError::not_a_folder));
    EXPECT_TRUE(saves.transactions().empty());
    EXPECT_EQ(read_test_file(saves.state), "a file");
    EXPECT_EQ(world_fingerprint(saves.target_path()), precheck.target_fingerprint);
}

TEST(TransferRunner, FailureAfterBeginRollsBackAndRemovesTheStage) {
    struct Case {
        std::string name;
        // Sets the saves' environment for the case.
        std::function<void(Saves&)> arrange;
        std::string error;  // a prefix of the full text
        bool target_edited = false;
        // The source character sits in a vehicle, which the migration refuses.
        bool in_vehicle = false;
    };
    // The numbers given to fail_at choose which matching step fails. Of the journal writes, the
    // second marks it prepared. Of the renames, the first moves the target aside to the backup,
    // the second puts the stage in its place, and the third brings the old world back when the
    // second has failed. With 2 and 3 both failing, the old world is left in the backup folder,
    // and the recovery that follows moves it home.
    const Case cases[] = {
        {"migration refuses", [](Saves&) {}, "请先离开载具或坐骑再迁移", false, true},
        {"game started during the migration",
         [](Saves& s) {
             // Shared between the copies of the callable, so they all use one count. The first
             // look at the process list finds no game and lets the transfer begin; later looks
             // find one. The name has a capital letter and .exe here and neither in the earlier
             // case, and both count as the game.
             auto calls = std::make_shared<std::atomic<int>>(0);
             s.env = test_support::with_process_list([calls] {
                 return ++*calls == 1 ? std::vector<std::string>{} : std::vector<std::string>{"Cataclysm-game.exe"};
             });
         },
         "请完全退出游戏后再操作"},
        {"source changed during the migration",
         [](Saves& s) {
             const fs::path source = s.source_path();
             // The file appears when the migration is done and the stage is about to be written,
             // after the first fingerprint check. Only a second check before the commit can notice
             // it.
             s.env.fault =
                 at_staged_write([source](const fs::path&) { write_test_file(source / "extra.txt", "x"); });
         },
         "来源存档发生变化"},
        {"target changed during the migration",
         [](Saves& s) {
             const fs::path target = s.target_path();
             s.env.fault =
                 at_staged_write([target](const fs::path&) { write_test_file(target / "extra.txt", "x"); });
         },
         "target changed during migration", true},
        {"activity check fails on the stage",
         [](Saves& s) {
             s.env.fault = at_staged_write([](const fs::path& stage) {
                 // The activity is a list where an object is expected. The file is not the save of
                 // the moved character, so the check has to look at other saves on the stage too.
                 write_test_file(stage / "zzz.sav", R"({"player":{"activity":[]}})");
             });
         },
         "zzz.sav 玩家格式错误"},
        {"staged write fails",
         [](Saves& s) { s.env.fault = fail_at(std::string(staged_write), "", {1}, "disk full"); },
         "disk full"},
        {"journal cannot be marked prepared",
         [](Saves& s) { s.env.fault = fail_at("write ", "journal.tmp", {2}, "disk full"); },
         "writing <state>"},
        {"target cannot be moved aside",
         [](Saves& s) { s.env.fault = fail_at("rename ", "", {1}, "access denied"); },
         "renaming <target> to "},
        {"stage cannot take the target's place",
         [](Saves& s) { s.env.fault = fail_at("rename ", "", {2}, "access denied"); },
         "access denied"},
        {"stage and restore both fail: recovery restores",
         [](Saves& s) { s.env.fault = fail_at("rename ", "", {2, 3}, "access denied"); },
         "提交失败：access denied；恢复原目标也失败：access denied；备份："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Saves saves;
        if (c.in_vehicle) saves.source.player().as_object()["in_vehicle"] = true;
        saves.write();
        // Stands for the record of an earlier transfer. A failed run must leave it as it is, so
        // that the record speaks of committed transfers only.
        write_test_file(saves.state / "result.json", "earlier record");
        const PrecheckedTransfer precheck = saves.prechecked();
        RecordingReporter reporter;
        // Runs after the pre-check, so the fingerprints are those of the untouched worlds.
        c.arrange(saves);
        std::string error = error_of([&] { run_transfer(precheck, saves.state, reporter, saves.env); });
        // Replaces the changing folder names in the message with fixed marks, so that the cases
        // can name their errors as constants. The target is looked up by its canonical path, the
        // form that the messages use.
        for (const auto& [path, text] : {std::pair{saves.state, "<state>"},
                                         std::pair{canonical_path(saves.target_path()), "<target>"}}) {
            const std::string shown = display_path(path);
            if (auto at = error.find(shown); at != std::string::npos) error.replace(at, shown.size(), text);
        }
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;

        const auto ids = saves.transactions();
        // The transaction's own folder and its journal remain as a trace of the attempt, while the
        // stage and the backup inside the folder are gone.
        ASSERT_EQ(ids.size(), 1u);
        const fs::path folder = saves.backups() / ids[0];
        EXPECT_EQ(read_journal(saves.state / (ids[0] + ".journal.json")).phase, JournalPhase::rolled_back);
        EXPECT_FALSE(test_support::exists(folder / "stage"));
        EXPECT_FALSE(test_support::exists(folder / "original"));
        if (!c.target_edited) {
            EXPECT_EQ(world_fingerprint(saves.target_path()), precheck.target_fingerprint);
        }
        // Both sides are booleans: the source must equal its pre-check in each case except the one
        // whose hook edits it, and there it must differ.
        EXPECT_EQ(world_fingerprint(saves.source_path()) == precheck.source_fingerprint,
                  c.name != "source changed during the migration");
        EXPECT_EQ(read_test_file(saves.state / "result.json"), "earlier record");
    }
}

TEST(TransferRunner, FailureInsideBeginIsSettledAtOnce) {
    {  // The staging copy breaks off half way.
        Saves saves;
        saves.write();
        RecordingReporter reporter;
        // Breaks the copy at its first step, after leaving a piece of a file on the stage. The
        // transaction folder already exists then, so at(0) finds it. The half-filled stage must be
        // removed although the transaction never got beyond its first phase.
        const TransferEnv env = with_fault_hook([&](std::string_view point) {
            if (!point.starts_with("copy ")) return;
            write_test_file(saves.backups() / saves.transactions().at(0) / "stage" / "mods.json", "[");
            throw Error("disk full");
        });
        const std::string error = error_of([&] { run_transfer(saves.prechecked(), saves.state, reporter, env); });
        EXPECT_EQ(error, "disk full");
        // The run ended inside the first step, so the later progress texts were not reported.
        EXPECT_EQ(reporter.texts, std::vector<std::string>{"正在备份目标并建立暂存副本…"});
        const auto ids = saves.transactions();
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_EQ(read_journal(saves.state / (ids[0] + ".journal.json")).phase, JournalPhase::rolled_back);
        EXPECT_FALSE(fs::exists(saves.backups() / ids[0] / "stage"));
        EXPECT_EQ(world_fingerprint(saves.target_path()), saves.prechecked().target_fingerprint);
    }
    {  // The journal cannot be written: nothing is left of the attempt.
        Saves saves;
        saves.write();
        const PrecheckedTransfer precheck = saves.prechecked();
        const std::string error = transfer_error(precheck, saves.state, nullptr,
                                                 with_fault_hook(fail_at("write ", "journal.tmp", {1}, "disk full")));
        // The journal is named: "writing <state>/<id>.journal.json: disk full".
        EXPECT_EQ(error.rfind("writing " + display_path(saves.state), 0), 0u) << error;
        EXPECT_TRUE(error.ends_with(".journal.json: disk full")) << error;
        EXPECT_TRUE(saves.transactions().empty());
        // The common parent of the backups did not exist before the attempt, and it must not be
        // left behind empty.
        EXPECT_FALSE(fs::exists(saves.root / "game" / "velmora-backups"));
        EXPECT_EQ(saves.state_entries(), std::vector<std::string>{"transfer.lock"});
        EXPECT_EQ(world_fingerprint(saves.target_path()), precheck.target_fingerprint);
    }
}

// The game folder and the recovery-records folder on a small disk: the
// staging copy does not fit. The failed transfer leaves no staging copy
// behind, and once room is made the next transfer goes through.
TEST(TransferRunner, FullDiskLeavesNoStageAndTheNextTransferSucceeds) {
    // The disk has 4 MiB. The target world carries 1.5 MiB of ballast and the filler takes another
    // 1.5 MiB, so about 1 MiB is left and the copy of the target cannot fit. Without the filler
    // about 2.5 MiB are free, which is enough.
    test_support::SmallDisk disk(4 << 20);
    // Where no such disk can be set up, the test is skipped with the reason and not counted as
    // failed.
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    Saves saves(disk.path());
    saves.target.raw_files[RelPath("ballast.bin")] = test_support::SmallDisk::ballast(1536 << 10);
    saves.write();
    // Room for about 1 MiB more: less than the target world.
    write_test_file(disk / "filler", test_support::SmallDisk::ballast(1536 << 10));
    const PrecheckedTransfer precheck = saves.prechecked();

    // The copy says which file did not fit, and that the disk is full.
    const std::string error = transfer_error(precheck, saves.state);
    // The slash after the target folder shows that the message names a file inside it and not just
    // the folder.
    EXPECT_EQ(error.rfind("copying " + saves.target_path().string() + "/", 0), 0u) << error;
    EXPECT_TRUE(error.ends_with(": No space left on device (os error 28)")) << error;
    const auto ids = saves.transactions();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(read_journal(saves.state / (ids[0] + ".journal.json")).phase, JournalPhase::rolled_back);
    EXPECT_FALSE(fs::exists(saves.backups() / ids[0] / "stage"));
    EXPECT_EQ(world_fingerprint(saves.target_path()), precheck.target_fingerprint);

    fs::remove(disk / "filler");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    TransferOutcome outcome;
    // The pre-check from before the failure is used again. That works only because the failed run
    // put nothing into the target and left no open transaction. The pause before it gives the
    // second run another id.
    EXPECT_EQ(transfer_error(precheck, saves.state, &outcome), "");
    EXPECT_EQ(world_fingerprint(outcome.backup), precheck.target_fingerprint);
    EXPECT_NE(world_fingerprint(saves.target_path()), precheck.target_fingerprint);
}

// A hook that lets renames happen and fails the folder flushes that follow
// the renames for which `fail_after(n)` (n counts renames from 1) is true.
FaultHook failing_flushes(std::function<bool(int)> fail_after) {
    // Kept behind shared pointers because a std::function may be copied: all copies must use the
    // same count and the same flag.
    auto renames = std::make_shared<int>(0);
    auto failing = std::make_shared<bool>(false);
    return [=](std::string_view point) {
        // With a rule that is true for n == 2, rename 1 clears the flag and its flushes pass;
        // rename 2 sets it, and the flushes that follow throw. The rename itself is never refused,
        // so the folders have already moved when the error comes.
        if (point.starts_with("rename ")) {
            *failing = fail_after(++*renames);
        } else if (point.starts_with("flush ")) {
            if (*failing) throw Error("I/O error");
        } else {
            *failing = false;
        }
    };
}

TEST(TransferRunner, SwapWhoseFolderFlushFailsStillCounts) {
    Saves saves;
    saves.write();
    const PrecheckedTransfer precheck = saves.prechecked();
    WorldFingerprint expected;
    expected = migrated_fingerprint(saves);
    TransferOutcome outcome;
    // The stage takes the target's place, then its folders cannot be flushed.
    const std::string error = transfer_error(precheck, saves.state, &outcome,
                                             with_fault_hook(failing_flushes([](int rename) { return rename == 2; })));
    // After the rename the new world is in place, and a failed flush does not undo that. Treating
    // it as a failed commit would start a rollback against a swap that has happened, so the
    // transfer succeeds without a warning.
    ASSERT_EQ(error, "");
    EXPECT_TRUE(outcome.warnings.empty());
    EXPECT_EQ(world_fingerprint(saves.target_path()), expected);
    EXPECT_EQ(world_fingerprint(outcome.backup), precheck.target_fingerprint);
    const auto ids = saves.transactions();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(read_journal(saves.state / (ids[0] + ".journal.json")).phase, JournalPhase::complete);
    EXPECT_EQ(parse_json(read_test_file(saves.state / "result.json")).at("backup"),
              Json(strict_path_text(outcome.backup)));
}

TEST(TransferRunner, RestoreWhoseFolderFlushFailsStillCounts) {
    // The commit's own fallback: the stage cannot take the target's place, the
    // old world is renamed back and only that rename's flush fails.
    Saves saves;
    saves.write();
    const PrecheckedTransfer precheck = saves.prechecked();
    // Works below the transfer itself: the transaction is begun by hand with a fixed id, so that
    // commit and recovery can be called and checked one by one.
    const Transaction t = begin_transaction(saves.target_path(), saves.state, "5-5",
                                            precheck.target_fingerprint);
    std::string error;
    {
        int renames = 0;
        const FaultHook flushes = failing_flushes([](int rename) { return rename == 3; });
        const FaultHook hook = [&](std::string_view point) {
            if (point.starts_with("rename ") && ++renames == 2) throw Error("access denied");
            flushes(point);
        };
        error = error_of([&] { commit_transaction(t.journal, t.journal_path, hook); });
    }
    // The caller gets the error of the refused rename. The old world is back in place and the
    // backup folder is gone, but commit leaves the journal at backed_up; only the recovery below
    // closes it as rolled_back.
    EXPECT_EQ(error, "access denied");
    EXPECT_EQ(world_fingerprint(saves.target_path()), precheck.target_fingerprint);
    EXPECT_FALSE(test_support::exists(t.journal.backup));
    EXPECT_EQ(read_journal(t.journal_path).phase, JournalPhase::backed_up);
    recover_transaction(t.journal_path);
    EXPECT_EQ(read_journal(t.journal_path).phase, JournalPhase::rolled_back);

    // Recovery's own rename back (target missing, backup present) counts the
    // same way.
    const Transaction u = begin_transaction(saves.target_path(), saves.state, "6-6",
                                            precheck.target_fingerprint);
    // Puts the folders where a commit has them after its first rename: the target is missing, the
    // backup and the stage are there. The journal still has the phase that begin wrote, so
    // recovery has to go by what it finds on disk.
    rename_folder(u.journal.target, u.journal.backup);
    // The rule is true for each rename, so the flush after recovery's rename fails. The old world
    // is home by then, and recovery reports success.
    error = error_of([&] { recover_transaction(u.journal_path, failing_flushes([](int) { return true; })); });
    EXPECT_EQ(error, "");
    EXPECT_EQ(world_fingerprint(saves.target_path()), precheck.target_fingerprint);
    EXPECT_EQ(read_journal(u.journal_path).phase, JournalPhase::rolled_back);
}

TEST(TransferRunner, FailedRecoveryReportsBothErrorsAndBlocksLaterTransfers) {
    Saves saves;
    saves.write();
    const PrecheckedTransfer precheck = saves.prechecked();
    // A backup appears beside target and stage: the disk fits no recovery rule.
    const std::string error = transfer_error(precheck, saves.state, nullptr,
                                             with_fault_hook(at_staged_write([](const fs::path& stage) {
                                                 // The stage's parent is the transaction folder, so
                                                 // this creates the backup "original" while the
                                                 // target is still in its place. The thrown error
                                                 // then sends the transfer into recovery, which finds
                                                 // all three folders.
                                                 write_test_file(stage.parent_path() / "original" / "f", "");
                                                 throw Error("boom");
                                             })));
    const auto ids = saves.transactions();
    ASSERT_EQ(ids.size(), 1u);
    const fs::path journal = saves.state / (ids[0] + ".journal.json");
    // The message carries the first error, the recovery's error and the path of the journal, so a
    // person has what is needed to sort out the folders by hand.
    EXPECT_EQ(error, "转移异常：boom\n恢复异常：ambiguous transaction; retain all files for recovery\n事务日志：" +
                         journal.string());
    // Neither the failed run nor the failed recovery moved the journal on, so it still describes
    // an open transaction.
    EXPECT_EQ(read_journal(journal).phase, JournalPhase::staging);
    EXPECT_EQ(world_fingerprint(saves.target_path()), precheck.target_fingerprint);

    // The next transfer tries to settle the open journal before its own work. It fails there with
    // the bare recovery error and creates no second transaction folder.
    EXPECT_EQ(transfer_error(precheck, saves.state), "ambiguous transaction; retain all files for recovery");
    EXPECT_EQ(saves.transactions(), ids);
}

TEST(TransferRunner, WritesThatFailAfterTheCommitBecomeWarnings) {
    // The journal cannot be marked "complete".
    {
        Saves saves;
        saves.write();
        TransferOutcome outcome;
        // The fourth journal write is the one that marks the transaction complete. The worlds have
        // been swapped by then, so its failure can only be reported, not undone.
        const std::string error = transfer_error(saves.prechecked(), saves.state, &outcome,
                                                 with_fault_hook(fail_at("write ", "journal.tmp", {4}, "disk full")));
        ASSERT_EQ(error, "");
        ASSERT_EQ(outcome.warnings.size(), 1u);
        EXPECT_EQ(outcome.warnings[0].rfind("存档已提交，但完成日志写入失败：disk full；日志：", 0), 0u);
        const Json record = parse_json(read_test_file(saves.state / "result.json"));
        // The result record is written after the journal, so it can carry the warning about it, in
        // the same words as the outcome.
        EXPECT_EQ(record.at("warnings"), Json(JsonArray{outcome.warnings[0].c_str()}));
        // The next scan settles the journal as complete.
        scan_recovery_records(saves.state);
        // The journal was left in an earlier phase although the swap was done. The scan recognises
        // this from the folders and closes the journal as complete, not as rolled back.
        EXPECT_EQ(read_journal(saves.state / (saves.transactions()[0] + ".journal.json")).phase, JournalPhase::complete);
    }
    // The result record cannot be written: the earlier one stays.
    {
        Saves saves;
        saves.write();
        write_test_file(saves.state / "result.json", "earlier record");
        const PrecheckedTransfer precheck = saves.prechecked();
        TransferOutcome outcome;
        const std::string error = transfer_error(precheck, saves.state, &outcome,
                                                 with_fault_hook(fail_at("write ", "result.tmp", {1}, "disk full")));
        ASSERT_EQ(error, "");
        // This warning reaches the caller only through the outcome, since the file that would have
        // held it is the one that could not be written.
        EXPECT_EQ(outcome.warnings, std::vector<std::string>{"存档已提交，但结果记录写入失败：disk full"});
        EXPECT_EQ(read_test_file(saves.state / "result.json"), "earlier record");
        EXPECT_EQ(world_fingerprint(outcome.backup), precheck.target_fingerprint);
        EXPECT_NE(world_fingerprint(saves.target_path()), precheck.target_fingerprint);
    }
}

// The first transfer, in a child process: the arguments' precheck (source
// world and save, target world and save, both fingerprints) into the
// recovery folder args[6]; at its first change, lock in hand, it creates the
// file args[7] and waits for the file args[8] before it goes on.
int transfer_pausing_at_first_change(const std::vector<std::string>& args) {
    const PrecheckedTransfer precheck =
        test_support::precheck_from_args(args, ContentOptions{true, true, true, true, false});
    // Arguments 0 to 5 make up the pre-check; the three after them are added by the test in this
    // same order.
    const fs::path ready = path_from_utf8(args[7]), go = path_from_utf8(args[8]);
    bool paused = false;
    const TransferEnv env = with_fault_hook([&](std::string_view) {
        // Only the first step waits. Later calls return at once, so the rest of the transfer runs
        // without a stop after the go signal.
        if (paused) return;
        paused = true;
        write_test_file(ready, "");
        // If the go file does not come, the process ends itself and does not carry on with the
        // transfer. The parent sees that as a killed child.
        if (!test_support::wait_for_file(go)) test_support::kill_self();
    });
    RecordingReporter reporter;
    try {
        // An Error is swallowed and the function still returns 0, so the exit code tells that the
        // child ran to its end, not that the transfer succeeded.
        run_transfer(precheck, path_from_utf8(args[6]), reporter, env);
    } catch (const Error&) {
    }
    return 0;
}

TEST(TransferRunner, SecondProcessFailsAtTheLockAndChangesNothing) {
    test_support::serve_child("first-transfer", transfer_pausing_at_first_change);
    Saves saves;
    saves.write();
    const PrecheckedTransfer precheck = saves.prechecked();
    // A folder of its own, so that the signal files do not show up in the worlds or among the
    // entries of the state folder.
    test_support::TempDir signals;
    const fs::path ready = signals / "ready", go = signals / "go";
    test_support::Child first(
        "first-transfer",
        test_support::precheck_args(precheck, {display_path(saves.state), display_path(ready), display_path(go)}),
        transfer_pausing_at_first_change);
    // From here on the first process holds the lock and stands still, so the checks below do not
    // depend on timing.
    ASSERT_TRUE(test_support::wait_for_file(ready));
    // Taken while the first transfer is paused, so the lists include what it has already created.
    // The second run must add nothing to them.
    const auto state_before = saves.state_entries();
    const auto transactions_before = saves.transactions();
    const WorldFingerprint target_before = world_fingerprint(saves.target_path());

    const std::string error = transfer_error(precheck, saves.state);
    EXPECT_EQ(error, "另一个转移正在进行: " + test_support::system_error_text(test_support::SystemError::lock_held));
    EXPECT_EQ(saves.state_entries(), state_before);
    EXPECT_EQ(saves.transactions(), transactions_before);
    EXPECT_EQ(world_fingerprint(saves.target_path()), target_before);

    // Lets the child finish before the folders are removed at the end of the test.
    write_test_file(go, "");
    const test_support::ChildEnd end = first.wait();
    EXPECT_TRUE(!end.killed && end.exit_code == 0);
}

}  // namespace
}  // namespace corvane
