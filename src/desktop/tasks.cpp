#include "desktop/tasks.h"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/thread.h"
#include "transfer/recovery_scan.h"

namespace corvane {

TaskWork real_task_work() {
    TaskWork work;
    work.scan_save_folder = [](const std::filesystem::path& folder, const std::filesystem::path& state_dir) {
        return scan_after_recovery(folder, state_dir);
    };
    work.run_precheck = [](const CharacterRef& source, const CharacterRef& target,
                           const ContentOptions& options) { return run_precheck(source, target, options); };
    work.run_transfer = [](const PrecheckedTransfer& precheck, const std::filesystem::path& state_dir,
                           ProgressReporter& reporter) { return run_transfer(precheck, state_dir, reporter); };
    return work;
}

void spawn_task_thread(std::function<void()> body) {
    try {
        std::thread thread([body = std::move(body)] {
            // The name is a debugging aid; a failure to set it changes nothing.
            set_current_thread_name("corvane");
            body();
        });
        thread.detach();
    } catch (const std::system_error& e) {
        fail(e.what());
    }
}

namespace {

std::string panic_text_of(const char* text) {
    return text != nullptr && *text != '\0' ? std::string(text) : std::string(unknown_panic_text);
}

// Runs a task's work and sends its final message: the work's own message, or
// Panicked when anything but an Error escaped it. Then asks for a new frame.
template <class Work>
void run_task(const TaskSender& sender, const TaskContext& context, Work&& work) {
    std::optional<TaskMessage> message;
    try {
        message.emplace(work());
    } catch (const std::exception& e) {
        message.emplace(Panicked{panic_text_of(e.what())});
    } catch (const char* text) {
        message.emplace(Panicked{panic_text_of(text)});
    } catch (const std::string& text) {
        message.emplace(Panicked{text.empty() ? std::string(unknown_panic_text) : text});
    } catch (...) {
        message.emplace(Panicked{std::string(unknown_panic_text)});
    }
    // A window that is gone no longer wants the message.
    sender.send(std::move(*message));
    if (context.request_repaint) context.request_repaint();
}

// Calls `f`, turning an Error it throws into the failed result.
template <class T, class F>
TaskResult<T> result_of(F&& f) {
    try {
        return TaskResult<T>(std::in_place_index<0>, f());
    } catch (const Error& e) {
        return TaskResult<T>(std::in_place_index<1>, e);
    }
}

}  // namespace

void scan_task(TaskSender sender, const TaskContext& context, std::filesystem::path folder,
               std::filesystem::path state_dir) {
    run_task(sender, context, [&]() -> TaskMessage {
        return ScanFinished{
            result_of<ScanResult>([&] { return context.work.scan_save_folder(folder, state_dir); })};
    });
}

void precheck_task(TaskSender sender, const TaskContext& context, CharacterRef source,
                   CharacterRef target, ContentOptions options) {
    run_task(sender, context, [&]() -> TaskMessage {
        return PrecheckFinished{result_of<PrecheckReport>(
            [&] { return context.work.run_precheck(source, target, options); })};
    });
}

void transfer_task(TaskSender sender, const TaskContext& context, PrecheckedTransfer precheck,
                   std::filesystem::path state_dir) {
    run_task(sender, context, [&]() -> TaskMessage {
        ChannelProgressReporter reporter(sender.clone());
        return TransferFinished{result_of<TransferOutcome>(
            [&] { return context.work.run_transfer(precheck, state_dir, reporter); })};
    });
}

void ChannelProgressReporter::send_progress(std::string_view text) {
    try {
        sender_.send(Progress{std::string(text)});
    } catch (...) {
        // Progress is only shown; losing a text must not disturb the transfer.
    }
}

}  // namespace corvane
