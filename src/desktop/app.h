#pragma once
// The application state of the window and the task state machine that owns
// every change of it. Only the GUI thread touches an App; background tasks get
// copies of what they need and answer through the task channel.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/task_message.h"
#include "desktop/tasks.h"
#include "migration/options.h"
#include "storage/scan_records.h"
#include "transfer/precheck.h"

namespace corvane {

// Which background task, if any, is running.
enum class TaskState : std::uint8_t { idle = 0, scanning = 1, prechecking = 2, transferring = 3 };

// Everything an App holds but its task channel: plain values, compared whole.
struct AppState {
    bool operator==(const AppState&) const = default;

    // The pickers' selections: indexes into `characters`.
    std::optional<std::size_t> source_index{};
    std::optional<std::size_t> target_index{};
    // The save-folder text of step 01: edited freely, trimmed when scanned.
    std::string save_dir{};
    // The characters of the last successful scan, in its order.
    std::vector<Character> characters{};
    std::string status{};
    // The detail text; the detail area is shown only while it is not empty.
    std::string details{};
    // The errors of the last successful scan, shown as scan notes.
    std::vector<std::string> scan_errors{};
    // The recovery-records folder, handed to the scan (which settles
    // interrupted transfers first) and to the transfer; never created here.
    std::filesystem::path state_dir{};
    // The selections as they stood when the last scan started.
    std::optional<CharacterRef> remembered_source{};
    std::optional<CharacterRef> remembered_target{};
    // The last successful pre-check not invalidated since, without its report;
    // present exactly when the transfer may be started.
    std::optional<PrecheckedTransfer> precheck{};
    // That pre-check's migration report, kept for display after `precheck`
    // went to a transfer.
    std::optional<MigrationReport> last_report{};
    // The backup folder of the last successful transfer.
    std::optional<std::filesystem::path> backup_path{};
    // The content switches of step 02; only the user changes them.
    ContentOptions options{};
    TaskState task = TaskState::idle;
};

struct App : AppState {
    // Held for the App's whole life, so the channel never disconnects while
    // the window exists; each task gets its own clone.
    TaskSender sender;
    // Drained at the start of every frame.
    TaskReceiver receiver;
};

// The state at start-up for the tool folder `tool_folder`: save_dir is the
// display text of <tool>/save, state_dir is <tool>/corvane-state.
App make_app(TaskSender sender, TaskReceiver receiver, const std::filesystem::path& tool_folder);

bool is_busy(const App& app);

// The character a selection names, or nullptr when the selection is empty or
// out of range.
const Character* selected_character(const App& app, const std::optional<std::size_t>& index);
// Two characters are in the same world when their world paths are equal,
// compared component by component.
bool same_world(const Character& a, const Character& b);

// Applies one task message to the state.
void apply_message(App& app, TaskMessage message);
// Applies every message queued since the last frame, in order, without waiting.
void drain_messages(App& app);

// Starters. Each does nothing while a task runs.
void start_scan(App& app, const TaskContext& context);
void start_precheck(App& app, const TaskContext& context);
void start_transfer(App& app, const TaskContext& context);

// The save-folder text changed: drops everything derived from the old folder.
void on_folder_changed(App& app);
// A folder was chosen in the dialog: takes it as the text and scans it.
void on_folder_chosen(App& app, const TaskContext& context, const std::filesystem::path& folder);
// Drops the held pre-check and its report.
void clear_precheck(App& app);
// A content switch changed: the pre-check no longer matches.
void on_options_changed(App& app);

// The pickers' selections at the start of a frame.
struct PickerSelections {
    std::optional<std::size_t> source;
    std::optional<std::size_t> target;
    bool operator==(const PickerSelections&) const = default;
};
PickerSelections note_selections(const App& app);
// Applied after both pickers were drawn: a changed source keeps the target
// only when both are valid and in different worlds; any change drops the
// pre-check, the backup path and the details.
void settle_selections(App& app, const PickerSelections& before);

// Enabling rules of step 03.
bool can_start_precheck(const App& app);
bool can_start_transfer(const App& app);

// "{world_name} / {name}", or "未命名角色" for a character without a name.
std::string character_display_text(const Character& character);
// "位置  " followed by the location as compact JSON.
std::string location_text(const Character& character);
// Whether a picker entry may be chosen when `excluded` is the other picker's
// character: entries of the excluded character's world are not.
bool picker_entry_enabled(const Character& entry, const Character* excluded);

// The scan notes as one text, one note per line.
std::string scan_notes_text(const App& app);

// `text` without white space at either end (every Unicode white-space
// character counts, the ideographic space among them).
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace corvane
