/*
 * Runs the scan, precheck and transfer tasks directly on the test's thread, mostly with stubbed
 * work, and checks which messages they put into the channel. Fixture holds both channel ends, the
 * context handed to the task and a repaint hook that drains the channel, which shows how much had
 * been sent when the repaint was requested. A test installs its work function first, then calls
 * the task, then reads the messages. The last tests use the channel on its own and start a scan on
 * a real thread, where the messages have to be drained into the App before its state changes.
 */
#include "desktop/tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "desktop/app.h"
#include "support/system.h"

namespace corvane {
namespace {

// A context whose work fails loudly unless a test sets it, and which checks
// that the repaint request comes after the final message.
struct Fixture {
    // The sender is first and goes to the task; the receiver is second and is read only by
    // drain().
    std::pair<TaskSender, TaskReceiver> channel = make_channel<TaskMessage>();
    TaskContext context;
    int repaints = 0;
    std::vector<TaskMessage> received;
    // How many messages had been sent when the repaint was requested.
    std::size_t sent_at_repaint = 0;

    Fixture() {
        context.work = TaskWork{};
        // The hook captures this, so a Fixture must stay where it was constructed: a copy or a
        // moved one would still count into the old object.
        context.request_repaint = [this] {
            ++repaints;
            // Draining at this moment makes the order visible. A task that asked for the repaint
            // before sending its only message would leave sent_at_repaint at 0 instead of 1.
            drain();
            sent_at_repaint = received.size();
        };
    }

    // Appends whatever is waiting and stops when the channel is empty. Messages taken by an
    // earlier call stay in received, so it can run any number of times.
    void drain() {
        while (auto m = channel.second.try_recv()) received.push_back(std::move(*m));
    }

    // Everything the task sent, after the task returned.
    std::vector<TaskMessage>& messages() {
        // Also picks up anything sent after the repaint, which would then make the size larger
        // than sent_at_repaint.
        drain();
        return received;
    }
};

// Checks that the task sent exactly one message, of type T, and returns it. The reference points
// into f.received, so it is good only while the fixture lives and no further message is appended.
template <class T>
const T& only_final(Fixture& f) {
    auto& messages = f.messages();
    EXPECT_EQ(f.repaints, 1);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(f.sent_at_repaint, 1u);  // the final message goes out before the repaint
    const T* m = std::get_if<T>(&messages.back());
    // ASSERT macros need a function returning void, so a wrong type ends the test with an
    // exception instead.
    if (!m) throw std::logic_error("unexpected final message");
    return *m;
}

TEST(ScanTask, ReadsTheScanResult) {
    Fixture f;
    ScanResult expected{{Character{"/s/w", "a.sav", "w", "Ann", parse_json("[1]")}}, {"note"}, {}};
    std::filesystem::path seen, seen_state;
    // Capturing locals by reference is fine here because scan_task calls the work before it
    // returns.
    f.context.work.scan_save_folder = [&](const std::filesystem::path& folder,
                                          const std::filesystem::path& state_dir) {
        seen = folder;
        seen_state = state_dir;
        return expected;
    };
    scan_task(f.channel.first, f.context, "/s", "/t/corvane-state");
    EXPECT_EQ(seen, std::filesystem::path("/s"));
    EXPECT_EQ(seen_state, std::filesystem::path("/t/corvane-state"));
    EXPECT_EQ(std::get<ScanResult>(only_final<ScanFinished>(f).result), expected);
}

TEST(ScanTask, FailureBecomesTheScanError) {
    Fixture f;
    // The return type is spelled out because the body has no return statement and would otherwise
    // be deduced as void.
    f.context.work.scan_save_folder = [](const std::filesystem::path&,
                                         const std::filesystem::path&) -> ScanResult {
        fail("存档目录不存在或不是文件夹：/nowhere");
    };
    scan_task(f.channel.first, f.context, "/nowhere", "/t");
    EXPECT_EQ(std::get<Error>(only_final<ScanFinished>(f).result).full_text(),
              "存档目录不存在或不是文件夹：/nowhere");
}

TEST(ScanTask, RealScanOfAMissingFolder) {
    Fixture f;
    f.context.work = real_task_work();
    // The test relies on neither name existing in the temp directory.
    auto missing = std::filesystem::temp_directory_path() / "corvane-no-such-save-folder";
    auto no_state = std::filesystem::temp_directory_path() / "corvane-no-such-state-folder";
    scan_task(f.channel.first, f.context, missing, no_state);
    EXPECT_EQ(std::get<Error>(only_final<ScanFinished>(f).result).full_text(),
              "存档目录不存在或不是文件夹：" + missing.string());
    // The scan settles transfers only where some were recorded; it creates nothing.
    EXPECT_FALSE(std::filesystem::exists(no_state));
}

TEST(PrecheckTask, ErrorIsTheOnlyFinalMessage) {
    Fixture f;
    f.context.work.run_precheck = [](const CharacterRef&, const CharacterRef&,
                                     const ContentOptions&) -> PrecheckReport {
        throw Error("存档发生变化，请重新预检查");
    };
    precheck_task(f.channel.first, f.context, {"/s/a", "a.sav"}, {"/s/b", "b.sav"}, {});
    EXPECT_EQ(std::get<Error>(only_final<PrecheckFinished>(f).result).message(),
              "存档发生变化，请重新预检查");
}

TEST(PrecheckTask, ReportIsPassedOn) {
    Fixture f;
    ContentOptions options;
    options.vehicles = true;
    f.context.work.run_precheck = [](const CharacterRef& s, const CharacterRef& t,
                                     const ContentOptions& o) {
        // Echoes its arguments into the report, so the checks below notice a swapped source and
        // target or lost options. The six numbers differ, so extra_cells, the sixth, can only be 6
        // if the report came through unchanged.
        return PrecheckReport{{s, t, "1", "2", o}, MigrationReport{1, 2, 3, 4, 5, 6, {"w"}}};
    };
    precheck_task(f.channel.first, f.context, {"/s/a", "a.sav"}, {"/s/b", "b.sav"}, options);
    const auto& report = std::get<PrecheckReport>(only_final<PrecheckFinished>(f).result);
    EXPECT_EQ(report.target, (CharacterRef{"/s/b", "b.sav"}));
    EXPECT_TRUE(report.options.vehicles);
    EXPECT_EQ(report.report.extra_cells, 6u);
}

TEST(TransferTask, ProgressTextsArriveInOrderBeforeTheOutcome) {
    Fixture f;
    std::filesystem::path seen_dir;
    f.context.work.run_transfer = [&](const PrecheckedTransfer&, const std::filesystem::path& dir,
                                      ProgressReporter& reporter) {
        seen_dir = dir;
        reporter.send_progress(progress_staging);
        reporter.send_progress(progress_migrating);
        reporter.send_progress(progress_committing);
        return TransferOutcome{"/state/tx/original", {"warn"}};
    };
    transfer_task(f.channel.first, f.context, PrecheckedTransfer{}, "/state");
    auto& messages = f.messages();
    // Three progress texts and the outcome make four. This has to be an ASSERT because the lines
    // below index into the vector.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(std::get<Progress>(messages[0]).text, "正在备份目标并建立暂存副本…");
    EXPECT_EQ(std::get<Progress>(messages[1]).text, "正在转移角色、地图及关联任务…");
    EXPECT_EQ(std::get<Progress>(messages[2]).text, "正在提交存档…");
    EXPECT_EQ(std::get<TransferOutcome>(std::get<TransferFinished>(messages[3]).result),
              (TransferOutcome{"/state/tx/original", {"warn"}}));
    EXPECT_EQ(seen_dir, std::filesystem::path("/state"));
    EXPECT_EQ(f.repaints, 1);
    // All four messages were out at the single repaint request, so the progress texts did not ask
    // for one of their own.
    EXPECT_EQ(f.sent_at_repaint, 4u);
}

// Has a what() that is present but empty, to reach the fallback text by a different way than a
// thrown int does.
struct SilentException : std::exception {
    const char* what() const noexcept override { return ""; }
};

TEST(TransferTask, PanicsBecomePanicked) {
    struct Case {
        const char* what;
        std::function<void()> panic;
        std::string text;
    };
    // Covers a standard exception, a C string, a std::string and an int. The string case yields
    // "slot 42"; the int carries no text, so the fixed fallback is expected, as it is for an empty
    // what().
    const Case cases[] = {
        {"std::exception", [] { throw std::out_of_range("index 7 out of range for length 3"); },
         "index 7 out of range for length 3"},
        {"fixed text", [] { throw "fixed text"; }, "fixed text"},
        {"formatted text", [] { throw std::string("slot ") + std::to_string(42); }, "slot 42"},
        {"no text", [] { throw 42; }, "未知后台异常"},
        {"empty text", [] { throw SilentException(); }, "未知后台异常"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case starts the message list and the repaint count from zero.
        Fixture f;
        f.context.work.run_transfer = [&](const PrecheckedTransfer&, const std::filesystem::path&,
                                          ProgressReporter& reporter) -> TransferOutcome {
            // Sent before the throw to show that earlier progress is kept and that Panicked
            // follows it as the second message.
            reporter.send_progress(progress_staging);
            c.panic();
            return {};
        };
        transfer_task(f.channel.first, f.context, PrecheckedTransfer{}, "/state");
        auto& messages = f.messages();
        ASSERT_EQ(messages.size(), 2u) << c.what;
        EXPECT_TRUE(std::holds_alternative<Progress>(messages[0])) << c.what;
        EXPECT_EQ(std::get<Panicked>(messages[1]).text, c.text) << c.what;
        EXPECT_EQ(f.repaints, 1) << c.what;
    }
}

TEST(Tasks, WindowGoneDiscardsTheMessage) {
    auto [tx, rx] = make_channel<TaskMessage>();
    {
        // Moving the receiver into this inner scope destroys it at the closing brace, which leaves
        // tx without a reader.
        TaskReceiver gone = std::move(rx);
    }
    EXPECT_FALSE(tx.send(Progress{"x"}));
    int repaints = 0;
    TaskContext context;
    context.work.scan_save_folder = [](const std::filesystem::path&, const std::filesystem::path&) {
        return ScanResult{};
    };
    context.request_repaint = [&] { ++repaints; };
    scan_task(tx, context, "/s", "/t");
    // The result has nowhere to go, yet the task must finish without throwing and still request
    // its one repaint.
    EXPECT_EQ(repaints, 1);
}

TEST(Tasks, ChannelKeepsEachSendersOrder) {
    auto [tx, rx] = make_channel<TaskMessage>();
    // Both senders feed the same receiver. All sends happen on one thread, so the expected order
    // "123" is exact.
    TaskSender other = tx.clone();
    EXPECT_TRUE(tx.send(Progress{"1"}));
    EXPECT_TRUE(other.send(Progress{"2"}));
    EXPECT_TRUE(tx.send(Progress{"3"}));
    std::string order;
    while (auto m = rx.try_recv()) order += std::get<Progress>(*m).text;
    EXPECT_EQ(order, "123");
}

// Waits (without a time assertion) until the window would see a message.
void wait_for_idle(App& app) {
    // Gives up after 6000 rounds of 5 ms, about 30 seconds. It then returns with the task still
    // not idle, and the caller's own checks report the failure.
    for (int i = 0; i < 6000 && app.task != TaskState::idle; ++i) {
        drain_messages(app);
        if (app.task != TaskState::idle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(Tasks, StarterRunsTheTaskOnAThreadNamedCorvane) {
    auto [tx, rx] = make_channel<TaskMessage>();
    App app = make_app(std::move(tx), std::move(rx), "/tool");
    TaskContext context;  // the real spawner
    std::string thread_name;
    std::thread::id thread_id;
    // Runs on the worker thread and writes to the test's locals, which are read only after
    // wait_for_idle() has returned.
    context.work.scan_save_folder = [&](const std::filesystem::path&, const std::filesystem::path&) {
        thread_name = test_support::current_thread_name();
        thread_id = std::this_thread::get_id();
        return ScanResult{{Character{"/s/w", "a.sav", "w", "A", Json()}}, {}, {}};
    };
    start_scan(app, context);
    // Nothing has been drained yet, so the state is still scanning even if the worker has already
    // finished.
    EXPECT_EQ(app.task, TaskState::scanning);
    wait_for_idle(app);
    // The count in the text comes from the single Character in the stubbed result.
    EXPECT_EQ(app.status, "扫描完成 · 1 个角色");
    EXPECT_EQ(thread_name, "corvane");
    EXPECT_NE(thread_id, std::this_thread::get_id());
}

}  // namespace
}  // namespace corvane
