#pragma once
// The background tasks: the scan, the pre-check and the transfer, each run on
// a thread of its own and answering only through the task channel.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "desktop/task_message.h"
#include "migration/options.h"
#include "transfer/precheck.h"
#include "transfer/transfer_runner.h"

namespace corvane {

// The work of the lower layers that the tasks run. Tests put fakes here.
struct TaskWork {
    // The scan of `folder`, after the interrupted transfers recorded in
    // `state_dir` are settled.
    std::function<ScanResult(const std::filesystem::path& folder, const std::filesystem::path& state_dir)>
        scan_save_folder;
    std::function<PrecheckReport(const CharacterRef& source, const CharacterRef& target,
                                 const ContentOptions& options)>
        run_precheck;
    std::function<TransferOutcome(const PrecheckedTransfer& precheck,
                                  const std::filesystem::path& state_dir, ProgressReporter& reporter)>
        run_transfer;
};

// The real scan, pre-check and transfer.
TaskWork real_task_work();

// Starts `body` so that it runs on its own; throws Error with the platform's
// text when it cannot be started.
using TaskSpawner = std::function<void(std::function<void()> body)>;

// Starts `body` on a new detached thread named "corvane".
void spawn_task_thread(std::function<void()> body);

// Everything the starters and the task bodies need besides the application
// state: the work, the window's request for a new frame (callable from any
// thread), and how a task's thread is started.
struct TaskContext {
    TaskWork work = real_task_work();
    std::function<void()> request_repaint;
    TaskSpawner spawn = spawn_task_thread;
};

// The text of an escaped exception that is not an Error: its message when it
// carried one, otherwise "未知后台异常".
inline constexpr std::string_view unknown_panic_text = "未知后台异常";

// Task bodies. Each sends exactly one final message (a panic included), then
// asks the window for a new frame.
void scan_task(TaskSender sender, const TaskContext& context, std::filesystem::path folder,
               std::filesystem::path state_dir);
void precheck_task(TaskSender sender, const TaskContext& context, CharacterRef source,
                   CharacterRef target, ContentOptions options);
void transfer_task(TaskSender sender, const TaskContext& context, PrecheckedTransfer precheck,
                   std::filesystem::path state_dir);

// The transfer task's progress sink: each text becomes a Progress message.
class ChannelProgressReporter : public ProgressReporter {
public:
    explicit ChannelProgressReporter(TaskSender sender) : sender_(std::move(sender)) {}
    void send_progress(std::string_view text) override;

private:
    TaskSender sender_;
};

}  // namespace corvane
