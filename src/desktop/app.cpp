/*
 * Drives the window's state through one task at a time. A starter refuses while a task runs,
 * copies what the task needs, sets the task state and status, and hands the body to a thread. The
 * answer comes back through the channel: drain_messages passes each message to apply_message,
 * which picks the matching apply overload, and the final messages return the state to idle.
 * Selections are indexes into the character list, so they are reset and chosen again whenever that
 * list is replaced. Edits to folder, selections or options drop the held pre-check, which
 * start_transfer needs and uses up.
 */
#include "desktop/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/text.h"
#include "platform/path_text.h"

namespace corvane {

namespace {

// Texts containing {} are fmt format strings; the number of placeholders has to match the
// arguments where they are used.
constexpr std::string_view status_scanning = "正在扫描存档目录…";
constexpr std::string_view status_scan_failed = "扫描失败";
constexpr std::string_view status_scan_done = "扫描完成 · {} 个角色";
constexpr std::string_view status_scan_empty = "未找到可读取角色，请选择包含世界文件夹的 save 目录。";
// Beside the scan's status, one for each interrupted transfer that the scan
// settled first, with its target world.
constexpr std::string_view status_settled_rolled_back = "中断的转移已撤销，目标存档已恢复到转移前：{}";
constexpr std::string_view status_settled_complete = "中断的转移已完成，目标存档保留转移结果：{}";
constexpr std::string_view status_prechecking = "正在读取存档并模拟转移…";
constexpr std::string_view status_precheck_failed = "预检查未通过";
constexpr std::string_view status_precheck_passed = "预检查通过，请核对目标与覆盖范围。";
constexpr std::string_view status_transfer_starting = "正在检查存档与恢复记录…";
constexpr std::string_view status_transfer_failed = "转移未完成，请查看详情";
constexpr std::string_view status_transfer_warned = "转移完成 · 记录保存异常，请保留下方路径";
constexpr std::string_view status_transfer_done = "转移完成 · 可以进入游戏加载目标角色";
constexpr std::string_view status_transfer_panicked = "后台异常，转移状态需根据恢复记录确认";
constexpr std::string_view status_task_panicked = "后台任务异常，请查看详情";
constexpr std::string_view status_spawn_failed = "无法启动后台任务";
constexpr std::string_view status_folder_changed = "目录已修改，请扫描存档。";
constexpr std::string_view status_selection_changed = "角色选择已修改，请重新预检查。";
constexpr std::string_view status_options_changed = "转移选项已修改，请重新预检查。";
// The error text comes first, then the state folder, so a failure message tells the user where to
// look for the records.
constexpr std::string_view recovery_details = "{}\n恢复记录目录：{}";
constexpr std::string_view unnamed_character = "未命名角色";

// World and save together identify a character across scans; an index would not, since a new scan
// replaces the list.
CharacterRef ref_of(const Character& c) { return CharacterRef{c.world, c.save}; }

std::optional<CharacterRef> remembered(const App& app, const std::optional<std::size_t>& index) {
    const Character* c = selected_character(app, index);
    return c ? std::optional<CharacterRef>(ref_of(*c)) : std::nullopt;
}

std::optional<std::size_t> find_character(const std::vector<Character>& list, const CharacterRef& ref) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].world == ref.world && list[i].save == ref.save) return i;
    }
    return std::nullopt;
}

// Chooses the selections for a new scan result, preferring the characters
// that were selected when the scan started.
void restore_selections(App& app) {
    const auto& list = app.characters;
    app.source_index.reset();
    app.target_index.reset();
    if (list.empty()) return;

    // A remembered source that the new scan no longer contains falls back to the first character.
    if (app.remembered_source) app.source_index = find_character(list, *app.remembered_source);
    if (!app.source_index) app.source_index = 0;
    const Character& source = list[*app.source_index];

    std::optional<std::size_t> candidate;
    if (app.remembered_target) candidate = find_character(list, *app.remembered_target);
    // The remembered target counts only if it lies outside the source's world, which may have just
    // changed through the fallback above.
    if (candidate && !same_world(list[*candidate], source)) {
        app.target_index = candidate;
        return;
    }
    // Otherwise the first character of another world is taken: with worlds A, A, B and source 0
    // the target is 2. If all characters share one world, the target stays empty and
    // can_start_precheck refuses.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!same_world(list[i], source)) {
            app.target_index = i;
            return;
        }
    }
}

// Drops what the last pre-check and the last transfer left for display: the
// pre-check and its report, the backup path and the detail text.
void drop_results(App& app) {
    // The status is left alone here; the callers set the one that fits their reason.
    clear_precheck(app);
    app.backup_path.reset();
    app.details.clear();
}

// Drops the last scan's characters, both selections and its notes, and
// everything derived from them.
void drop_scan(App& app) {
    drop_results(app);
    app.characters.clear();
    app.source_index.reset();
    app.target_index.reset();
    app.scan_errors.clear();
}

// Puts no newline after the last line, and an empty list gives an empty text, which keeps the
// detail area hidden after a transfer without warnings.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

void apply(App& app, ScanFinished&& m) {
    app.task = TaskState::idle;
    // On failure the list and selections stay empty, because start_scan dropped them before the
    // task began.
    if (auto* error = std::get_if<Error>(&m.result)) {
        app.status = status_scan_failed;
        app.details = error->full_text();
        return;
    }
    auto& result = std::get<ScanResult>(m.result);
    app.characters = std::move(result.characters);
    app.scan_errors = std::move(result.errors);
    // Must follow the move of the characters, since the selections it stores are indexes into the
    // new list.
    restore_selections(app);
    app.status = app.characters.empty()
                     ? std::string(status_scan_empty)
                     : fmt::format(status_scan_done, app.characters.size());
    // Only the characters and errors were moved out of the result, so its settled entries are
    // still intact. They are appended to the status set above, even when the scan found no
    // characters.
    for (const SettledTransaction& settled : result.settled) {
        const std::string target = display_path(settled.target);
        app.status += " · ";
        app.status += settled.phase == JournalPhase::complete ? fmt::format(status_settled_complete, target)
                                                              : fmt::format(status_settled_rolled_back, target);
    }
}

void apply(App& app, PrecheckFinished&& m) {
    app.task = TaskState::idle;
    if (auto* error = std::get_if<Error>(&m.result)) {
        app.status = status_precheck_failed;
        app.details = error->full_text();
        return;
    }
    // The two halves live apart because the pre-check is consumed by a transfer, while the report
    // stays on display.
    auto [precheck, report] = split_precheck_report(std::move(std::get<PrecheckReport>(m.result)));
    app.precheck = std::move(precheck);
    app.last_report = std::move(report);
    app.status = status_precheck_passed;
}

// Leaves the task state as it is: progress is not a final message, so the app remains busy.
void apply(App& app, Progress&& m) { app.status = std::move(m.text); }

void apply(App& app, TransferFinished&& m) {
    app.task = TaskState::idle;
    // Success and failure alike end without a held pre-check, so another transfer needs a new
    // pre-check of the saves as they now stand.
    app.precheck.reset();
    if (auto* error = std::get_if<Error>(&m.result)) {
        app.status = status_transfer_failed;
        app.details = fmt::format(recovery_details, error->full_text(),
                                  display_path(app.state_dir));
        return;
    }
    auto& outcome = std::get<TransferOutcome>(m.result);
    // Warnings do not make the transfer a failure: the backup path is kept either way, and the
    // warnings become the detail text.
    app.status = outcome.warnings.empty() ? status_transfer_done : status_transfer_warned;
    app.details = joined_lines(outcome.warnings);
    app.backup_path = std::move(outcome.backup);
}

void apply(App& app, Panicked&& m) {
    // The old state is read in the same step that resets it, because the status below depends on
    // which task was running. An interrupted transfer may have left changes, so it gets its own
    // text.
    const TaskState was = std::exchange(app.task, TaskState::idle);
    app.precheck.reset();
    app.status = was == TaskState::transferring ? status_transfer_panicked : status_task_panicked;
    app.details = fmt::format(recovery_details, m.text, display_path(app.state_dir));
}

// Starts a task's body, or reports that no thread could be started.
void spawn_or_report(App& app, const TaskContext& context, std::function<void()> body) {
    try {
        context.spawn(std::move(body));
    } catch (const Error& e) {
        // The starter has already marked the task as running. With no thread there will be no
        // final message to undo that, and every starter would keep refusing.
        app.task = TaskState::idle;
        app.status = status_spawn_failed;
        app.details = e.full_text();
    }
}

// UTF-8 encodings of the Unicode White_Space characters.
constexpr std::array<std::string_view, 25> white_space = {
    "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
    "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
    "\u2029", "\u202F", "\u205F", "\u3000"};

}  // namespace

// Only computes the two paths; no folder is created and no scan is started.
App make_app(TaskSender sender, TaskReceiver receiver, const std::filesystem::path& tool_folder) {
    App app{AppState{}, std::move(sender), std::move(receiver)};
    app.save_dir = display_path(tool_folder / "save");
    app.state_dir = tool_folder / "corvane-state";
    return app;
}

bool is_busy(const App& app) { return app.task != TaskState::idle; }

// The pointer refers into app.characters, so it must not be kept across anything that replaces or
// clears that list.
const Character* selected_character(const App& app, const std::optional<std::size_t>& index) {
    return index && *index < app.characters.size() ? &app.characters[*index] : nullptr;
}

bool same_world(const Character& a, const Character& b) { return a.world == b.world; }

void apply_message(App& app, TaskMessage message) {
    // Overload resolution selects the handler, so a new message type without its own apply
    // overload does not compile.
    std::visit([&](auto&& m) { apply(app, std::move(m)); }, std::move(message));
}

void drain_messages(App& app) {
    while (auto message = app.receiver.try_recv()) apply_message(app, std::move(*message));
}

void start_scan(App& app, const TaskContext& context) {
    if (is_busy(app)) return;
    // Both selections have to be saved before drop_scan clears the list and the indexes they are
    // looked up with. restore_selections reads them when the result arrives.
    app.remembered_source = remembered(app, app.source_index);
    app.remembered_target = remembered(app, app.target_index);
    drop_scan(app);
    app.task = TaskState::scanning;
    app.status = status_scanning;
    // Only the copy for the task is trimmed; the text in the edit field stays as the user typed
    // it.
    std::filesystem::path folder = path_from_utf8(trim_unicode_whitespace(app.save_dir));
    spawn_or_report(app, context,
                    [sender = app.sender.clone(), context, folder = std::move(folder),
                     state_dir = app.state_dir] { scan_task(sender, context, folder, state_dir); });
}

void start_precheck(App& app, const TaskContext& context) {
    if (is_busy(app) || !can_start_precheck(app)) return;
    // The dereferences rely on can_start_precheck having confirmed that both selections name a
    // character.
    CharacterRef source = ref_of(*selected_character(app, app.source_index));
    CharacterRef target = ref_of(*selected_character(app, app.target_index));
    ContentOptions options = app.options;
    drop_results(app);
    app.task = TaskState::prechecking;
    app.status = status_prechecking;
    spawn_or_report(app, context,
                    [sender = app.sender.clone(), context, source = std::move(source),
                     target = std::move(target), options] {
                        precheck_task(sender, context, source, target, options);
                    });
}

void start_transfer(App& app, const TaskContext& context) {
    if (is_busy(app)) return;
    // Takes the pre-check out of the app, so it can serve one transfer at most. Even if the thread
    // then fails to start, a new pre-check is needed.
    std::optional<PrecheckedTransfer> precheck = std::exchange(app.precheck, std::nullopt);
    if (!precheck) return;
    app.task = TaskState::transferring;
    app.status = status_transfer_starting;
    // Clears only the details; last_report stays, so the migration report remains visible during
    // and after the transfer.
    app.details.clear();
    spawn_or_report(app, context,
                    [sender = app.sender.clone(), context, precheck = std::move(*precheck),
                     state_dir = app.state_dir] {
                        transfer_task(sender, context, precheck, state_dir);
                    });
}

void on_folder_changed(App& app) {
    // With the characters and selections gone, a following start_scan has nothing to remember, and
    // the new folder begins with the default choices.
    drop_scan(app);
    app.remembered_source.reset();
    app.remembered_target.reset();
    app.status = status_folder_changed;
}

void on_folder_chosen(App& app, const TaskContext& context, const std::filesystem::path& folder) {
    app.save_dir = display_path(folder);
    // Has to run before start_scan, which would otherwise remember selections from the previous
    // folder.
    on_folder_changed(app);
    start_scan(app, context);
}

void clear_precheck(App& app) {
    app.precheck.reset();
    app.last_report.reset();
}

void on_options_changed(App& app) {
    // The held pre-check was made with a copy of the earlier options, so it must not be used for a
    // transfer under the new ones.
    drop_results(app);
    app.status = status_options_changed;
}

PickerSelections note_selections(const App& app) { return {app.source_index, app.target_index}; }

void settle_selections(App& app, const PickerSelections& before) {
    // For example, if the source moves from 0 to 2 and target 3 shares the world of 2, the target
    // is cleared rather than replaced by a guess.
    if (app.source_index != before.source) {
        const Character* source = selected_character(app, app.source_index);
        const Character* target = selected_character(app, app.target_index);
        if (!source || !target || same_world(*source, *target)) app.target_index.reset();
    }
    // Compares again after the possible reset above, so unchanged pickers keep their results from
    // frame to frame.
    if (note_selections(app) == before) return;
    drop_results(app);
    app.status = status_selection_changed;
}

bool can_start_precheck(const App& app) {
    const Character* source = selected_character(app, app.source_index);
    const Character* target = selected_character(app, app.target_index);
    // Checks the worlds itself, since settle_selections clears a clashing target only when the
    // source changed.
    return !is_busy(app) && source && target && !same_world(*source, *target);
}

bool can_start_transfer(const App& app) { return !is_busy(app) && app.precheck.has_value(); }

std::string character_display_text(const Character& character) {
    return fmt::format("{} / {}", character.world_name,
                       character.name ? std::string_view(*character.name) : unnamed_character);
}

std::string location_text(const Character& character) {
    return fmt::format("位置  {}", to_compact(character.location));
}

bool picker_entry_enabled(const Character& entry, const Character* excluded) {
    // Without a character in the other picker there is nothing to clash with, so every entry can
    // be chosen.
    return excluded == nullptr || !same_world(entry, *excluded);
}

std::string scan_notes_text(const App& app) { return joined_lines(app.scan_errors); }

std::string trim_unicode_whitespace(std::string_view text) {
    // Removes at most one white-space character from the chosen end and reports whether it found
    // one. Whole encodings are compared, so the ideographic space goes as its three bytes E3 80 80
    // and no character is cut apart.
    auto strip = [&](bool front) {
        for (std::string_view ws : white_space) {
            if (front ? text.starts_with(ws) : text.ends_with(ws)) {
                front ? text.remove_prefix(ws.size()) : text.remove_suffix(ws.size());
                return true;
            }
        }
        return false;
    };
    // Repeats until an end has no more white space, which handles mixed runs. A text of nothing
    // but white space becomes empty in the first loop, and the second then stops at once.
    while (strip(true)) {
    }
    while (strip(false)) {
    }
    return std::string(text);
}

}  // namespace corvane
