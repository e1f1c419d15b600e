/*
 * Drives the desktop application's state without a window or threads. The starters (scan,
 * pre-check, transfer) put a body on a fake task context, the body sends its result through the
 * App's channel, and draining that channel applies the messages to the state. Most tests follow
 * the Harness path: scan to fill the characters and the default selection, pre-check to hold a
 * transfer, then start it. Others apply a message directly or edit a field as the window would,
 * then compare the status, details and selections. One test uses the real scan and a child process
 * killed in the middle of a transfer.
 */
#include "desktop/app.h"

#include <gtest/gtest.h>

#include "support/system.h"

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "platform/durable.h"
#include "platform/path_text.h"
#include "storage/world_tree.h"
#include "support/seams.h"
#include "support/transfer_saves.h"

namespace corvane {
namespace {

// The world's display name is the last component of `world`, so a path with a slash at its end
// would give an empty name.
Character ch(const char* world, const char* save, std::optional<std::string> name = "Ann") {
    std::filesystem::path w(world);
    return Character{w, save, w.filename().string(), std::move(name), parse_json("[1,2,0]")};
}

// `folder` and `name` joined as the system joins a path ("/tool/save" on
// Linux, "/tool\save" on Windows, where the folder keeps its "/").
std::string joined(std::string_view folder, std::string_view name) {
    return std::string(folder) + static_cast<char>(std::filesystem::path::preferred_separator) + std::string(name);
}

// A pre-check result with recognisable content (three maps, one warning), so that a test can tell
// whether this very report reached the state.
PrecheckReport report_for(const Character& s, const Character& t) {
    MigrationReport r;
    r.maps = 3;
    r.warnings = {"w1"};
    return PrecheckReport{{{s.world, s.save}, {t.world, t.save}, "sfp", "tfp", ContentOptions{}}, r};
}

// An App with a fake task context: spawned bodies are queued instead of run,
// and the work records what it was asked to do.
struct Harness {
    App app;
    std::vector<std::function<void()>> spawned;
    // When set, spawn throws this before it queues anything, as when the system has no thread to
    // give.
    std::optional<Error> spawn_failure;
    // The save folder and the recovery-records folder of each scan.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> scanned;
    std::vector<std::tuple<CharacterRef, CharacterRef, ContentOptions>> prechecked;
    std::vector<std::pair<PrecheckedTransfer, std::filesystem::path>> transferred;
    // What the fake scan returns. It is read when the body runs, not when the scan is started, so
    // it has to be set before finish_tasks().
    ScanResult next_scan;
    int repaints = 0;
    TaskContext context;

    // The lambdas keep `this`, so a Harness has to stay where it was built: the context of a copy
    // would still record into the first object.
    Harness() : app(make()) {
        context.work.scan_save_folder = [this](const std::filesystem::path& folder,
                                               const std::filesystem::path& state_dir) {
            scanned.emplace_back(folder, state_dir);
            return next_scan;
        };
        context.work.run_precheck = [this](const CharacterRef& s, const CharacterRef& t,
                                           const ContentOptions& o) {
            prechecked.emplace_back(s, t, o);
            return PrecheckReport{{s, t, "sfp", "tfp", o}, MigrationReport{}};
        };
        context.work.run_transfer = [this](const PrecheckedTransfer& p, const std::filesystem::path& dir,
                                           ProgressReporter&) {
            transferred.emplace_back(p, dir);
            return TransferOutcome{"/b/original", {}};
        };
        context.request_repaint = [this] { ++repaints; };
        context.spawn = [this](std::function<void()> body) {
            if (spawn_failure) throw *spawn_failure;
            spawned.push_back(std::move(body));
        };
    }

    static App make() {
        auto [tx, rx] = make_channel<TaskMessage>();
        return make_app(std::move(tx), std::move(rx), "/tool");
    }

    // Runs every spawned body (as the threads would), then one frame's drain.
    void finish_tasks() {
        // The queue is emptied before the bodies run, so a body that spawned another task would
        // add it for the next call and not change the vector being walked.
        auto bodies = std::move(spawned);
        spawned.clear();
        for (auto& body : bodies) body();
        drain_messages(app);
    }

    // A completed scan of `characters`.
    void scan(std::vector<Character> characters, std::vector<std::string> errors = {}) {
        next_scan = ScanResult{std::move(characters), std::move(errors), {}};
        start_scan(app, context);
        finish_tasks();
    }

    // A held, successful pre-check of the current selection.
    void precheck() {
        // Needs a selection that start_precheck accepts, so it comes after a scan that found two
        // worlds. A failed ASSERT here leaves this helper alone; the calling test runs on.
        start_precheck(app, context);
        finish_tasks();
        ASSERT_TRUE(app.precheck.has_value());
    }
};

// Everything of an App but its channel, to show that an operation changed nothing.
AppState snapshot(const App& a) { return a; }

// Ordered so that the default selection has to skip a character: the source is 0 (A/a1) and the
// target 2 (B/b1), because 1 lies in the source's world.
const std::vector<Character> two_worlds = {ch("/s/A", "a1.sav"), ch("/s/A", "a2.sav"),
                                           ch("/s/B", "b1.sav")};

TEST(AppStartUp, FoldersComeFromTheToolFolder) {
    auto [tx, rx] = make_channel<TaskMessage>();
    App app = make_app(std::move(tx), std::move(rx), "/opt/tool");
    EXPECT_EQ(app.save_dir, joined("/opt/tool", "save"));
    EXPECT_EQ(app.state_dir, std::filesystem::path("/opt/tool/corvane-state"));
}

TEST(AppStartUp, UndisplayableToolFolderIsShownLossilyButKeptExact) {
    auto [tx, rx] = make_channel<TaskMessage>();
    const std::filesystem::path tool = test_support::path_with_invalid_name("/");
    App app = make_app(std::move(tx), std::move(rx), tool);
    EXPECT_EQ(app.save_dir, joined("/bad\uFFFD", "save"));
    // The shown folder carries U+FFFD for the part that is no valid text, but this path is used on
    // disk, so it must keep the original characters; a conversion through display text would name
    // another folder.
    EXPECT_EQ(app.state_dir.native(), (tool / "corvane-state").native());
}

TEST(AppMessages, ScanFinishedWithError) {
    Harness h;
    start_scan(h.app, h.context);
    // The message is applied by hand and the queued body is never run, so the state seen below
    // comes from this message and not from the fake scan.
    apply_message(h.app, ScanFinished{Error("outer", Error("inner"))});
    EXPECT_EQ(h.app.task, TaskState::idle);
    EXPECT_EQ(h.app.status, "扫描失败");
    EXPECT_EQ(h.app.details, "outer: inner");
    EXPECT_TRUE(h.app.characters.empty());
}

TEST(AppMessages, ScanFinishedWithResult) {
    Harness h;
    h.scan(two_worlds, {"note 1", "note 2"});
    EXPECT_EQ(h.app.task, TaskState::idle);
    EXPECT_EQ(h.app.characters, two_worlds);
    EXPECT_EQ(h.app.scan_errors, (std::vector<std::string>{"note 1", "note 2"}));
    EXPECT_EQ(h.app.status, "扫描完成 · 3 个角色");
    EXPECT_EQ(scan_notes_text(h.app), "note 1\nnote 2");
    EXPECT_TRUE(h.app.details.empty());

    // A scan that finds nothing is no failure: the status asks for another folder, and both
    // selections are empty instead of pointing into an empty list.
    h.scan({});
    EXPECT_EQ(h.app.status, "未找到可读取角色，请选择包含世界文件夹的 save 目录。");
    EXPECT_FALSE(h.app.source_index || h.app.target_index);
}

TEST(AppMessages, ScanFinishedNamesTheTransfersItSettled) {
    const std::string restored = "中断的转移已撤销，目标存档已恢复到转移前：";
    const std::string stands = "中断的转移已完成，目标存档保留转移结果：";
    // The phase picks the sentence: rolled_back says that the target was restored, complete says
    // that the transfer stands.
    const std::vector<SettledTransaction> settled = {{"/g/save/B", JournalPhase::rolled_back},
                                                     {"/g/save/C", JournalPhase::complete}};
    Harness h;
    h.next_scan = ScanResult{two_worlds, {}, settled};
    start_scan(h.app, h.context);
    h.finish_tasks();
    EXPECT_EQ(h.app.status, "扫描完成 · 3 个角色 · " + restored + "/g/save/B · " + stands + "/g/save/C");

    // The settled transfer is named even when no character was found, since the user still has to
    // learn what happened to that world.
    h.next_scan = ScanResult{{}, {}, {settled[0]}};
    start_scan(h.app, h.context);
    h.finish_tasks();
    EXPECT_EQ(h.app.status, "未找到可读取角色，请选择包含世界文件夹的 save 目录。 · " + restored + "/g/save/B");
}

// The child's work: a transfer of the default worlds under args[0] (see
// TransferSaves), killed between the commit's two renames, so that the target
// world lies in its transaction folder.
int transfer_killed_between_renames(const std::vector<std::string>& args) {
    // Arguments by position: [0] the root, [1] and [2] the source's folder and save, [3] and [4]
    // the target's, [5] and [6] the two fingerprints. The caller's list has to keep this order.
    const std::filesystem::path root = path_from_utf8(args[0]);
    const std::filesystem::path save_folder = root / "game" / "save";
    const PrecheckedTransfer precheck{{save_folder / path_from_utf8(args[1]), path_from_utf8(args[2])},
                                      {save_folder / path_from_utf8(args[3]), path_from_utf8(args[4])},
                                      args[5],
                                      args[6],
                                      ContentOptions{}};
    int renames = 0;
    const TransferEnv env = test_support::with_fault_hook([&](std::string_view point) {
        // The hook hears of the second rename before it is made. At the kill the first one has
        // moved the target away and nothing has taken its place, which the parent checks by the
        // missing folder.
        if (point.starts_with("rename ") && ++renames == 2) test_support::kill_self();
    });
    struct : ProgressReporter {
        void send_progress(std::string_view) override {}
    } reporter;
    try {
        run_transfer(precheck, root / "state", reporter, env);
    } catch (...) {
        // Neither exit code is expected: 2 means that the transfer failed before the kill, 1 that
        // it ran to its end. The parent prints the code when the child was not killed.
        return 2;
    }
    return 1;
}

// The real scan task after a transfer killed mid-way: the status names the
// target world that recovery restored; the next scan has nothing to settle.
TEST(AppRecovery, ScanAfterAKilledTransferSaysWhichWorldWasRestored) {
    test_support::serve_child("transfer", transfer_killed_between_renames);
    test_support::TransferSaves saves;
    saves.write();
    // Taken before the child runs, while the target is untouched. Its fingerprints let the child's
    // transfer pass the comparison with the pre-check, and the target's one later shows what
    // recovery gave back.
    const PrecheckedTransfer precheck = saves.prechecked();
    const test_support::ChildEnd end = test_support::run_child(
        "transfer",
        {display_path(saves.root), saves.source.folder, saves.source.save.text(), saves.target.folder,
         saves.target.save.text(), precheck.source_fingerprint, precheck.target_fingerprint},
        transfer_killed_between_renames);
    ASSERT_TRUE(end.killed) << end.exit_code;
    // Without this the kill might have struck outside the window between the renames, and the scan
    // below would have no missing world to bring back.
    ASSERT_FALSE(test_support::exists(saves.target_path()));

    Harness h;
    // Real work replaces the recording fakes, while spawn still queues, so the scan runs on this
    // thread inside finish_tasks(). The two folders must be replaced as well, because make() built
    // the App for "/tool".
    h.context.work = real_task_work(test_support::no_game());
    h.app.save_dir = display_path(saves.save_folder);
    h.app.state_dir = saves.state;
    start_scan(h.app, h.context);
    h.finish_tasks();
    // The status names the world by its canonical path, which differs from the path used here when
    // the temporary folder is reached through a link.
    EXPECT_EQ(h.app.status, "扫描完成 · 2 个角色 · 中断的转移已撤销，目标存档已恢复到转移前：" +
                                display_path(canonical_path(saves.target_path())));
    EXPECT_EQ(h.app.characters.size(), 2u);
    // An equal fingerprint shows that the world's content is what the pre-check saw, not merely
    // that a folder of that name is back.
    EXPECT_EQ(world_fingerprint(saves.target_path()), precheck.target_fingerprint);

    start_scan(h.app, h.context);
    h.finish_tasks();
    EXPECT_EQ(h.app.status, "扫描完成 · 2 个角色");
}

TEST(AppMessages, PrecheckFinished) {
    Harness h;
    h.scan(two_worlds);
    start_precheck(h.app, h.context);
    // The refusal leaves the selection alone, so the next pre-check can start at once without a
    // new scan.
    apply_message(h.app, PrecheckFinished{Error("来源与目标不能是同一世界")});
    EXPECT_EQ(h.app.task, TaskState::idle);
    EXPECT_EQ(h.app.status, "预检查未通过");
    EXPECT_EQ(h.app.details, "来源与目标不能是同一世界");
    EXPECT_FALSE(h.app.precheck || h.app.last_report);

    start_precheck(h.app, h.context);
    PrecheckReport report = report_for(two_worlds[0], two_worlds[2]);
    apply_message(h.app, PrecheckFinished{report});
    EXPECT_EQ(h.app.task, TaskState::idle);
    EXPECT_EQ(h.app.status, "预检查通过，请核对目标与覆盖范围。");
    EXPECT_EQ(h.app.last_report, report.report);
    // The result is split in two: the first part is held for the transfer, while the report goes
    // to last_report for display and outlives it.
    EXPECT_EQ(h.app.precheck, split_precheck_report(report).first);
    EXPECT_TRUE(h.app.details.empty());
    EXPECT_TRUE(can_start_transfer(h.app));
}

TEST(AppMessages, ProgressOnlyReplacesStatus) {
    Harness h;
    h.scan(two_worlds);
    h.precheck();
    start_transfer(h.app, h.context);
    auto before = snapshot(h.app);
    apply_message(h.app, Progress{"正在提交存档…"});
    EXPECT_EQ(h.app.status, "正在提交存档…");
    EXPECT_EQ(h.app.task, TaskState::transferring);
    // With the one expected difference undone, comparing the whole state shows that the message
    // touched nothing else.
    h.app.status = before.status;
    EXPECT_EQ(snapshot(h.app), before);
}

TEST(AppMessages, TransferFinishedWithError) {
    Harness h;
    h.scan(two_worlds);
    h.precheck();
    start_transfer(h.app, h.context);
    apply_message(h.app, TransferFinished{Error("转移异常", Error("disk full"))});
    EXPECT_EQ(h.app.task, TaskState::idle);
    EXPECT_EQ(h.app.status, "转移未完成，请查看详情");
    // The error's causes stand on one line, and the recovery folder follows on its own, so that
    // the user can find the records of a transfer that stopped part-way.
    EXPECT_EQ(h.app.details, "转移异常: disk full\n恢复记录目录：" + joined("/tool", "corvane-state"));
    // start_transfer took the pre-check when it began, so after a failure the user has to run a
    // new one. The report is separate and stays readable.
    EXPECT_FALSE(h.app.precheck.has_value());
    EXPECT_TRUE(h.app.last_report.has_value());
    EXPECT_FALSE(can_start_transfer(h.app));
}

TEST(AppMessages, TransferFinishedWithOutcome) {
    struct Case {
        std::vector<std::string> warnings;
        const char* status;
        const char* details;
    };
    // Both warnings tell of records that failed after the save was committed. The transfer
    // therefore still counts as finished: the status changes its ending, and the details list the
    // warnings one to a line.
    const Case cases[] = {
        {{}, "转移完成 · 可以进入游戏加载目标角色", ""},
        {{"存档已提交，但完成日志写入失败：x", "存档已提交，但结果记录写入失败：y"},
         "转移完成 · 记录保存异常，请保留下方路径",
         "存档已提交，但完成日志写入失败：x\n存档已提交，但结果记录写入失败：y"},
    };
    for (const Case& c : cases) {
        Harness h;
        h.scan(two_worlds);
        h.precheck();
        start_transfer(h.app, h.context);
        apply_message(h.app, TransferFinished{TransferOutcome{"/b/original", c.warnings}});
        EXPECT_EQ(h.app.task, TaskState::idle);
        EXPECT_EQ(h.app.status, c.status);
        EXPECT_EQ(h.app.details, c.details);
        EXPECT_EQ(h.app.backup_path, std::filesystem::path("/b/original"));
        // The report stays on screen, but a new pre-check is needed.
        EXPECT_TRUE(h.app.last_report.has_value());
        EXPECT_FALSE(can_start_transfer(h.app));
        EXPECT_TRUE(can_start_precheck(h.app));
    }
}

TEST(AppMessages, PanickedNamesTheRecoveryFolder) {
    struct Case {
        bool transfer;
        const char* status;
    };
    for (Case c : {Case{false, "后台任务异常，请查看详情"},
                   Case{true, "后台异常，转移状态需根据恢复记录确认"}}) {
        Harness h;
        h.scan(two_worlds);
        h.precheck();
        // The task that was running decides the status. After a panicked transfer the target's
        // condition is unknown, so the text sends the user to the recovery records; after a scan
        // it only points to the details.
        if (c.transfer)
            start_transfer(h.app, h.context);
        else
            start_scan(h.app, h.context);
        apply_message(h.app, Panicked{"index out of range"});
        EXPECT_EQ(h.app.task, TaskState::idle);
        EXPECT_EQ(h.app.status, c.status);
        EXPECT_EQ(h.app.details, "index out of range\n恢复记录目录：" + joined("/tool", "corvane-state"));
        // Gone in both cases, but earlier than the panic: start_scan clears the pre-check and
        // start_transfer takes it.
        EXPECT_FALSE(h.app.precheck.has_value());
        // A panicked transfer leaves the pre-check's report on screen.
        EXPECT_EQ(h.app.last_report.has_value(), c.transfer);
    }
}

TEST(AppMessages, TwoMessagesInOneFrameLeaveTheFinalStatus) {
    Harness h;
    h.scan(two_worlds);
    h.precheck();
    start_transfer(h.app, h.context);
    // Both messages wait in the channel before a single drain, which has to apply them in the
    // order sent. Applied the other way round, the progress text would hide the final status.
    h.app.sender.send(Progress{"正在提交存档…"});
    h.app.sender.send(TransferFinished{TransferOutcome{"/b/original", {}}});
    drain_messages(h.app);
    EXPECT_EQ(h.app.status, "转移完成 · 可以进入游戏加载目标角色");
    EXPECT_EQ(h.app.task, TaskState::idle);
    EXPECT_FALSE(h.app.receiver.try_recv().has_value());
}

TEST(AppStarters, DoNothingWhileBusy) {
    for (TaskState busy : {TaskState::scanning, TaskState::prechecking, TaskState::transferring}) {
        Harness h;
        h.scan(two_worlds);
        h.precheck();
        // The scan and the pre-check have met the other conditions of all three starters, so the
        // busy state alone can hold them back here.
        h.app.task = busy;
        h.app.status = "busy";
        auto before = snapshot(h.app);
        start_scan(h.app, h.context);
        start_precheck(h.app, h.context);
        start_transfer(h.app, h.context);
        EXPECT_EQ(snapshot(h.app), before);
        EXPECT_TRUE(h.spawned.empty());
        EXPECT_FALSE(can_start_precheck(h.app));
        EXPECT_FALSE(can_start_transfer(h.app));
    }
}

TEST(AppStarters, StartScanRemembersClearsAndScansTrimmedFolder) {
    Harness h;
    h.scan(two_worlds);
    h.precheck();
    h.app.backup_path = "/b";
    h.app.details = "old";
    // The text is surrounded by an ideographic space, a tab, a no-break space and a line end, as a
    // pasted path may be. The scan must receive "/s/save".
    h.app.save_dir = "\u3000 \t/s/save\u00A0\n";
    start_scan(h.app, h.context);
    EXPECT_EQ(h.app.task, TaskState::scanning);
    EXPECT_EQ(h.app.status, "正在扫描存档目录…");
    // The selection is remembered as world and save before the list and its indices are cleared;
    // afterwards an index would have nothing to point into.
    EXPECT_EQ(h.app.remembered_source, (CharacterRef{"/s/A", "a1.sav"}));
    EXPECT_EQ(h.app.remembered_target, (CharacterRef{"/s/B", "b1.sav"}));
    EXPECT_TRUE(h.app.characters.empty() && h.app.scan_errors.empty() && h.app.details.empty());
    EXPECT_FALSE(h.app.source_index || h.app.target_index || h.app.precheck || h.app.last_report ||
                 h.app.backup_path);
    ASSERT_EQ(h.spawned.size(), 1u);
    h.finish_tasks();
    EXPECT_EQ(h.scanned.back().first, std::filesystem::path("/s/save"));
    EXPECT_EQ(h.scanned.back().second, std::filesystem::path("/tool/corvane-state"));
    // The first scan, the pre-check and this scan each asked for one repaint; without it the
    // window might not wake to drain the result.
    EXPECT_EQ(h.repaints, 3);  // one per task so far
}

TEST(AppStarters, StartPrecheckNeedsTwoCharactersOfDifferentWorlds) {
    Harness h;
    h.scan(two_worlds);
    h.app.options.npcs = true;
    h.app.backup_path = "/b";
    h.app.details = "old";

    // Index 1 is A/a2 and the source is A/a1. A transfer within one world is refused before a task
    // is spawned.
    h.app.target_index = 1;  // same world as the source
    EXPECT_FALSE(can_start_precheck(h.app));
    auto before = snapshot(h.app);
    start_precheck(h.app, h.context);
    // The list has three characters, so 7 must be refused by a range check before it is used to
    // look one up.
    h.app.target_index = 7;  // out of range
    start_precheck(h.app, h.context);
    // Undoes the test's own edit, so that the comparison shows changes made by start_precheck
    // alone.
    h.app.target_index = 1;
    EXPECT_EQ(snapshot(h.app), before);
    EXPECT_TRUE(h.spawned.empty());

    h.app.target_index = 2;
    ASSERT_TRUE(can_start_precheck(h.app));
    start_precheck(h.app, h.context);
    EXPECT_EQ(h.app.task, TaskState::prechecking);
    EXPECT_EQ(h.app.status, "正在读取存档并模拟转移…");
    EXPECT_TRUE(h.app.details.empty());
    // A new pre-check drops the backup path of an earlier transfer, which would otherwise stand
    // beside results it does not belong to.
    EXPECT_FALSE(h.app.backup_path.has_value());
    h.app.options.npcs = false;  // the task works on its own copy
    h.finish_tasks();
    ASSERT_EQ(h.prechecked.size(), 1u);
    auto [s, t, o] = h.prechecked[0];
    EXPECT_EQ(s, (CharacterRef{"/s/A", "a1.sav"}));
    EXPECT_EQ(t, (CharacterRef{"/s/B", "b1.sav"}));
    EXPECT_TRUE(o.npcs);
}

TEST(AppStarters, StartTransferTakesThePrecheck) {
    Harness h;
    h.scan(two_worlds);
    start_transfer(h.app, h.context);  // no pre-check held: nothing happens
    EXPECT_EQ(h.app.task, TaskState::idle);
    EXPECT_TRUE(h.spawned.empty());

    h.precheck();
    // Copied now, because start_transfer empties the field; the copy shows below that the task
    // received the very pre-check that was held.
    PrecheckedTransfer held = *h.app.precheck;
    h.app.backup_path = "/b";
    h.app.details = "old";
    start_transfer(h.app, h.context);
    EXPECT_EQ(h.app.task, TaskState::transferring);
    EXPECT_EQ(h.app.status, "正在检查存档与恢复记录…");
    EXPECT_TRUE(h.app.details.empty());
    EXPECT_FALSE(h.app.precheck.has_value());
    EXPECT_TRUE(h.app.last_report.has_value());
    // Unlike a pre-check, starting a transfer keeps the earlier backup path. It is replaced when
    // the outcome arrives, here by "/b/original".
    EXPECT_EQ(h.app.backup_path, std::filesystem::path("/b"));
    h.finish_tasks();
    ASSERT_EQ(h.transferred.size(), 1u);
    EXPECT_EQ(h.transferred[0].first, held);
    EXPECT_EQ(h.transferred[0].second, std::filesystem::path("/tool/corvane-state"));
    EXPECT_EQ(h.app.backup_path, std::filesystem::path("/b/original"));
}

TEST(AppStarters, ThreadThatCannotStartReturnsToIdle) {
    using Start = void (*)(App&, const TaskContext&);
    for (Start start : {Start(start_scan), Start(start_precheck), Start(start_transfer)}) {
        Harness h;
        h.scan(two_worlds);
        h.precheck();
        // Set after the scan and the pre-check, which need a working spawn themselves. The
        // pre-check is there because start_transfer does nothing without one and would never reach
        // the failing spawn.
        h.spawn_failure = Error("Resource temporarily unavailable");
        start(h.app, h.context);
        // No body was queued, so no message will ever end this task. Unless the starter returns to
        // idle itself, the busy state would block each later start.
        EXPECT_EQ(h.app.task, TaskState::idle);
        EXPECT_EQ(h.app.status, "无法启动后台任务");
        EXPECT_EQ(h.app.details, "Resource temporarily unavailable");
    }
    // The transfer's pre-check is gone with the thread that never started.
    Harness h;
    h.scan(two_worlds);
    h.precheck();
    h.spawn_failure = Error("no threads");
    start_transfer(h.app, h.context);
    EXPECT_FALSE(h.app.precheck.has_value());
    EXPECT_FALSE(can_start_transfer(h.app));
}

TEST(AppRescan, FirstScanSelectsFirstCharacterAndFirstOfAnotherWorld) {
    Harness h;
    h.scan(two_worlds);
    EXPECT_EQ(h.app.source_index, 0u);
    EXPECT_EQ(h.app.target_index, 2u);
}

TEST(AppRescan, SameCharactersFoundAgainAfterOrderChanged) {
    Harness h;
    h.scan(two_worlds);
    h.app.source_index = 1;
    h.app.target_index = 2;
    // Characters are matched by world and save, not by position: a2.sav moves from 1 to 2 and
    // b1.sav from 2 to 0. The new a0.sav must not take over the selection.
    h.scan({ch("/s/B", "b1.sav"), ch("/s/A", "a0.sav"), ch("/s/A", "a2.sav"), ch("/s/A", "a1.sav")});
    EXPECT_EQ(h.app.source_index, 2u);
    EXPECT_EQ(h.app.target_index, 0u);
}

TEST(AppRescan, VanishedSourceFallsBackToFirstCharacter) {
    struct Case {
        std::vector<Character> list;
        std::optional<std::size_t> source, target;
    };
    // Remembered: source /s/A a2.sav (vanishes), target /s/B b1.sav.
    const Case cases[] = {
        // The remembered target still exists and lies in another world than character 0.
        {{ch("/s/A", "a1.sav"), ch("/s/C", "c1.sav"), ch("/s/B", "b1.sav")}, 0, 2},
        // The remembered target is now character 0 itself: first of another world instead.
        {{ch("/s/B", "b1.sav"), ch("/s/B", "b2.sav"), ch("/s/C", "c1.sav")}, 0, 2},
        // The remembered target is gone too.
        {{ch("/s/A", "a1.sav"), ch("/s/C", "c1.sav")}, 0, 1},
        // One world only: a source and no target.
        {{ch("/s/A", "a1.sav"), ch("/s/A", "a3.sav")}, 0, std::nullopt},
        // Nothing found.
        {{}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Harness h;
        h.scan(two_worlds);
        h.app.source_index = 1;
        h.app.target_index = 2;
        h.scan(c.list);
        EXPECT_EQ(h.app.source_index, c.source);
        EXPECT_EQ(h.app.target_index, c.target);
        // The remembered pairs stay until the next scan or folder change.
        EXPECT_EQ(h.app.remembered_source, (CharacterRef{"/s/A", "a2.sav"}));
    }
}

TEST(AppPickers, SelectionRule) {
    struct Case {
        const char* what;
        std::optional<std::size_t> source, target;  // after the pickers
        std::optional<std::size_t> settled_target;
        bool reset;
    };
    // Characters: 0 A/a1, 1 A/a2, 2 B/b1, 3 C/c1; before: source 0, target 2.
    const Case cases[] = {
        {"same selection again", 0, 2, 2, false},
        {"source to the target's world", 2, 2, std::nullopt, true},
        {"source to another world than the target", 3, 2, 2, true},
        {"source to another character of its world", 1, 2, 2, true},
        {"source emptied", std::nullopt, 2, std::nullopt, true},
        {"source out of range", 9, 2, std::nullopt, true},
        {"only the target changed", 0, 3, 3, true},
        {"target emptied", 0, std::nullopt, std::nullopt, true},
    };
    // A change of either selection drops the pre-check, because it was made for one exact pair.
    // The target is also cleared when the source is missing, out of range or in the target's
    // world, since the pair could not be pre-checked.
    for (const Case& c : cases) {
        Harness h;
        h.scan({ch("/s/A", "a1.sav"), ch("/s/A", "a2.sav"), ch("/s/B", "b1.sav"),
                ch("/s//C", "c1.sav")});
        h.precheck();
        h.app.backup_path = "/b";
        h.app.details = "d";
        auto before_state = snapshot(h.app);
        // Noted before the pickers write the indices: settle_selections compares against these to
        // tell a real change from the same entry picked again.
        PickerSelections before = note_selections(h.app);
        h.app.source_index = c.source;
        h.app.target_index = c.target;
        settle_selections(h.app, before);
        EXPECT_EQ(h.app.target_index, c.settled_target) << c.what;
        // Picking the same entry again must not cost the user a valid pre-check, so the whole
        // state has to be unchanged, status included.
        if (!c.reset) {
            EXPECT_EQ(snapshot(h.app), before_state) << c.what;
            continue;
        }
        EXPECT_EQ(h.app.status, "角色选择已修改，请重新预检查。") << c.what;
        EXPECT_FALSE(h.app.precheck || h.app.last_report || h.app.backup_path) << c.what;
        EXPECT_TRUE(h.app.details.empty()) << c.what;
    }
}

TEST(AppPickers, EntriesAndTexts) {
    Character a = ch("/s/A", "a1.sav");
    Character a_other_form = ch("/s//A/", "a2.sav");
    // Replaces the path given to ch(), whose slash at the end adds an empty last component and
    // would make it unequal to "/s/A". The doubled slash in the middle makes no difference to a
    // comparison by components.
    a_other_form.world = "/s//A";
    Character b = ch("/s/B", "b1.sav", std::nullopt);
    // A location that is no coordinate array is shown as its JSON text, quotes included, and is
    // not refused.
    b.location = parse_json(R"("here")");
    EXPECT_EQ(character_display_text(a), "A / Ann");
    EXPECT_EQ(character_display_text(b), "B / 未命名角色");
    EXPECT_EQ(location_text(a), "位置  [1,2,0]");
    EXPECT_EQ(location_text(b), "位置  \"here\"");
    // A null pointer stands for no selected source, and then no world has to be ruled out.
    EXPECT_TRUE(picker_entry_enabled(a, nullptr));
    EXPECT_FALSE(picker_entry_enabled(a, &a));
    EXPECT_FALSE(picker_entry_enabled(a_other_form, &a));  // compared component by component
    EXPECT_TRUE(picker_entry_enabled(b, &a));
}

TEST(AppChanges, FolderChangeClearsEverythingDerivedFromTheFolder) {
    Harness h;
    h.scan(two_worlds, {"note"});
    h.precheck();
    h.app.backup_path = "/b";
    h.app.details = "d";
    h.app.options.vehicles = true;
    h.app.save_dir = "/other";
    // Set by hand: the single scan above started with no selection, so it had nothing to remember,
    // and the clearing below would prove nothing.
    h.app.remembered_source = CharacterRef{"/s/A", "a1.sav"};
    h.app.remembered_target = CharacterRef{"/s/B", "b1.sav"};
    on_folder_changed(h.app);
    EXPECT_EQ(h.app.status, "目录已修改，请扫描存档。");
    EXPECT_TRUE(h.app.characters.empty() && h.app.scan_errors.empty() && h.app.details.empty());
    EXPECT_FALSE(h.app.source_index || h.app.target_index || h.app.remembered_source ||
                 h.app.remembered_target || h.app.precheck || h.app.last_report ||
                 h.app.backup_path);
    // The typed folder and the options belong to the user and do not come from the old folder's
    // content, so they stay. No scan starts either; the status asks for one.
    EXPECT_EQ(h.app.save_dir, "/other");
    EXPECT_TRUE(h.app.options.vehicles);
    EXPECT_TRUE(h.spawned.empty());
}

TEST(AppChanges, ChosenFolderReplacesTextAndScans) {
    Harness h;
    h.scan(two_worlds);
    // The order inside matters: the change has to clear the selection before the scan starts,
    // because start_scan remembers the current selection and would carry characters of the old
    // folder into the new one.
    on_folder_chosen(h.app, h.context, test_support::path_with_invalid_name("/") / "save");
    EXPECT_EQ(h.app.save_dir, joined("/bad\uFFFD", "save"));
    EXPECT_EQ(h.app.status, "正在扫描存档目录…");
    EXPECT_EQ(h.app.task, TaskState::scanning);
    EXPECT_FALSE(h.app.remembered_source.has_value());  // dropped by the folder change
}

TEST(AppChanges, OptionChangeDropsThePrecheckOnly) {
    Harness h;
    h.scan(two_worlds);
    h.precheck();
    h.app.backup_path = "/b";
    h.app.details = "d";
    h.app.options.strip_equipment = true;
    on_options_changed(h.app);
    EXPECT_EQ(h.app.status, "转移选项已修改，请重新预检查。");
    EXPECT_FALSE(h.app.precheck || h.app.last_report || h.app.backup_path);
    EXPECT_TRUE(h.app.details.empty());
    EXPECT_TRUE(h.app.options.strip_equipment);
    // Options do not affect which characters exist, so the selection stays and a new pre-check can
    // follow directly, as it does below.
    EXPECT_EQ(h.app.source_index, 0u);
    EXPECT_FALSE(can_start_transfer(h.app));

    h.precheck();
    h.app.details = "kept";
    h.app.backup_path = "/kept";
    // The narrower step: it drops the held pre-check and its report but leaves the details and
    // backup path, which on_options_changed clears as well.
    clear_precheck(h.app);
    EXPECT_FALSE(h.app.precheck || h.app.last_report);
    EXPECT_EQ(h.app.details, "kept");
    EXPECT_EQ(h.app.backup_path, std::filesystem::path("/kept"));
}

TEST(AppText, TrimsUnicodeWhiteSpace) {
    // Trimming works on whole characters from both ends: U+2003 (em space) and U+0085 (next line)
    // go with the ASCII ones, while the space between a and b stays.
    EXPECT_EQ(trim_unicode_whitespace("\u3000\u2003 a b\u3000\u0085\r\n"), "a b");
    EXPECT_EQ(trim_unicode_whitespace(" \t\u00A0 "), "");
    EXPECT_EQ(trim_unicode_whitespace("存档\u3000目录"), "存档\u3000目录");
}

}  // namespace
}  // namespace corvane
