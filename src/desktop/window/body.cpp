/*
 * Builds the page afresh for each frame: central_panel opens a toolkit window over the whole
 * viewport, body_scroll_area a scrolling child in it, and window_body lays the sections out from
 * top to bottom. The widgets read the App state and change it in place, and clicks or edits call
 * the handlers and starters, so what is drawn further down already sees a change made above. Most
 * helpers take the page's right edge as a screen x and work from the current cursor, which makes
 * the order of calls the layout. Text is noted with the fonts before it is drawn, so that the
 * frame loop can rebuild the atlas when characters are missing. While a task runs the steps are
 * disabled and a repaint is asked for, which keeps the spinner turning without input.
 */
#include "desktop/window/body.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>  // ImGuiSelectableFlags_SpanAvailWidth
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/path_text.h"

namespace corvane {

namespace {

constexpr float page_margin = 24.0f;
constexpr float widget_height = 36.0f;
constexpr float frame_margin = 16.0f;
// The two pickers stand side by side from this available width on, and one below the other under
// it.
constexpr float column_threshold = 700.0f;
// Shared by checkbox, which pushes it as frame padding, and checkbox_box, which computes the
// resulting size; the two must agree.
constexpr float checkbox_padding = 2.0f;
constexpr float spinner_size = 18.0f;

// ---- Text and widgets -------------------------------------------------------

struct Style {
    // Null keeps the current font.
    ImFont* font = nullptr;
    // Empty keeps the current text colour.
    std::optional<ImVec4> colour;
};

// Pushes a text style for the lifetime of the object.
class TextStyle {
public:
    // Remembers what was pushed, so that the destructor pops exactly that; the toolkit's stacks
    // must be balanced.
    explicit TextStyle(const Style& s) : font_(s.font != nullptr), colour_(s.colour.has_value()) {
        if (font_) ImGui::PushFont(s.font);
        if (colour_) ImGui::PushStyleColor(ImGuiCol_Text, *s.colour);
    }
    ~TextStyle() {
        if (colour_) ImGui::PopStyleColor();
        if (font_) ImGui::PopFont();
    }

private:
    bool font_;
    bool colour_;
};

// Measures on one line: the maximum width and a wrap width of zero switch wrapping off. Callers
// need the size before drawing, to place the item in a FlowRow.
ImVec2 text_size(const Style& s, std::string_view text) {
    ImFont* font = s.font ? s.font : ImGui::GetFont();
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// The visible part of a widget label ("text##id" shows "text").
std::string_view visible(std::string_view label) { return label.substr(0, label.find("##")); }

// Clamped at zero because the toolkit reads a negative item width as a distance from the right
// edge.
float space_left(float right) { return std::max(0.0f, right - ImGui::GetCursorScreenPos().x); }

// Adds to the item spacing that the previous item has already left below itself.
void vspace(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

// A text-coloured border on the last item while it is hovered or held.
void hover_border(const UiContext& ui, ImVec2 min, ImVec2 max) {
    ImGui::GetWindowDrawList()->AddRect(min, max, ImGui::GetColorU32(ui.palette.text), 0.0f, 0, 1.0f);
}
// Asks about the last submitted item, so the call has to follow its widget before another item is
// submitted.
void hover_border_if_active(const UiContext& ui) {
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
        hover_border(ui, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// One line of text, not wrapped.
void label(UiContext& ui, std::string_view text, const Style& s = {}) {
    ui.fonts->note(text);
    TextStyle style(s);
    // The unformatted call takes a range: a percent sign is shown as it is, and the view needs no
    // terminating zero.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

// Text wrapped at `right` (screen x); its line breaks are kept.
void wrapped(UiContext& ui, float right, std::string_view text, const Style& s = {}) {
    ui.fonts->note(text);
    TextStyle style(s);
    // The toolkit wants the wrap position relative to the window's content, so the window position
    // is taken off and the scroll offset added. With the window at x 24, no scrolling and a right
    // edge of 976 this gives 952.
    const float local_right = right - ImGui::GetWindowPos().x + ImGui::GetScrollX();
    // Stays one unit right of the cursor: a wrap position of zero would mean the window's edge and
    // a negative one no wrapping at all.
    ImGui::PushTextWrapPos(std::max(local_right, ImGui::GetCursorPosX() + 1.0f));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

// Text drawn exactly as given at `pos`, in the current font and text colour.
// Widget labels cannot carry names: the toolkit hides everything after a
// "##" in a label.
void raw_text(ImVec2 pos, std::string_view text, const ImVec4* clip = nullptr) {
    // Writes straight to the draw list, so no item is created and the cursor stays put; the caller
    // reserves the space. The colour lookup applies the style's alpha, so text within a disabled
    // section is dimmed too.
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), pos,
                                        ImGui::GetColorU32(ImGuiCol_Text), text.data(),
                                        text.data() + text.size(), 0.0f, clip);
}

// Gives the size that button passes to the toolkit, so a row can reserve the same space
// beforehand. Text 18 high with a vertical padding of 6 needs 30 and is raised to 36.
ImVec2 button_size(std::string_view label) {
    ImVec2 t = text_size({}, visible(label));
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    return ImVec2(t.x + 2 * pad.x, std::max(widget_height, t.y + 2 * pad.y));
}

// A button that is clicked when the toolkit reports a primary click on it
// (keyboard activation included). A disabled button never reports one.
bool button(UiContext& ui, std::string_view label, bool enabled = true, bool emphasised = false) {
    ui.fonts->note(visible(label));
    // Disabling nests: enabled set to true here does not revive a button inside a section that is
    // already disabled.
    ImGui::BeginDisabled(!enabled);
    if (emphasised) {
        // All three button states get the same fill, so the inverted colours stay when the pointer
        // is over the button or holds it.
        for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
            ImGui::PushStyleColor(c, ui.palette.text);
        ImGui::PushStyleColor(ImGuiCol_Text, ui.palette.panel);
    }
    // Copied because the toolkit needs a terminated string; the whole label, any "##" suffix
    // included, forms the widget's identity.
    const std::string id(label);
    const bool clicked = ImGui::Button(id.c_str(), button_size(label));
    // Three fills and the text colour.
    if (emphasised) ImGui::PopStyleColor(4);
    hover_border_if_active(ui);
    ImGui::EndDisabled();
    return clicked && enabled;
}

// Side of the square that the toolkit draws with the padding pushed in checkbox: a font size of 18
// gives 22.
float checkbox_box() { return ImGui::GetFontSize() + 2 * checkbox_padding; }

// Follows the toolkit's own arithmetic of box, inner spacing and text, so that the space reserved
// in a row matches the widget.
ImVec2 checkbox_size(std::string_view label) {
    ImVec2 t = text_size({}, visible(label));
    const float box = checkbox_box();
    return ImVec2(box + ImGui::GetStyle().ItemInnerSpacing.x + t.x, std::max(box, t.y));
}

bool checkbox(UiContext& ui, std::string_view label, bool* value) {
    ui.fonts->note(visible(label));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(checkbox_padding, checkbox_padding));
    const std::string id(label);
    const bool changed = ImGui::Checkbox(id.c_str(), value);
    ImGui::PopStyleVar();
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
        ImVec2 min = ImGui::GetItemRectMin();
        // Outlines the square alone; the item's rectangle would take in the label as well.
        hover_border(ui, min, ImVec2(min.x + checkbox_box(), min.y + checkbox_box()));
    }
    return changed;
}

// Frame padding that makes a framed single-line widget 36 points high.
ImVec2 tall_frame_padding() {
    // Splits the missing height between top and bottom: a font size of 18 needs (36 - 18) / 2 = 9.
    // A larger padding in the style wins, and the widget is then higher than 36.
    return ImVec2(ImGui::GetStyle().FramePadding.x,
                  std::max(ImGui::GetStyle().FramePadding.y, (widget_height - ImGui::GetFontSize()) / 2));
}

void spinner(const UiContext& ui) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float r = spinner_size / 2;
    const ImVec2 centre(pos.x + r, pos.y + r);
    // The angle comes from the clock, at 6 radians per second, so the speed does not depend on how
    // often frames are drawn.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // An arc of about two thirds of a circle. Its radius is 7.5 and half the stroke 1.25, so it
    // reaches 8.75 and stays within the 18-unit square.
    dl->PathArcTo(centre, r - 1.5f, start, start + 4.2f, 24);
    dl->PathStroke(ImGui::GetColorU32(ui.palette.text), 0, 2.5f);
    // Drawing on the draw list reserves nothing; this item takes up the space and moves the cursor
    // on.
    ImGui::Dummy(ImVec2(spinner_size, spinner_size));
}

// ---- Layout -----------------------------------------------------------------

// A row laid out left to right, items centred vertically in lines of a fixed
// height, wrapping onto a further line when the width runs out.
class FlowRow {
public:
    // The row starts at the cursor, and further lines return to that x. With wrap false everything
    // stays on one line, even past the right edge.
    FlowRow(float right, float line_height, bool wrap = true)
        : left_(ImGui::GetCursorScreenPos().x), right_(right), y_(ImGui::GetCursorScreenPos().y),
          height_(line_height), x_(left_), wrap_(wrap) {}

    // Places the cursor for the next item of the given size.
    void place(ImVec2 size) {
        const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
        // The row's first item stays on the first line however wide it is, as a break before it
        // would only leave an empty line. With left 0, right 300 and spacing 8, a second item
        // after one of 140 starts at 148: a width of 150 ends at 298 and fits, 160 would end at
        // 308 and wraps.
        if (!first_ && wrap_ && x_ + size.x > right_) {
            x_ = left_;
            y_ += height_ + spacing.y;
        }
        // Half the spare height goes above the item, rounded down to keep whole pixels: 22 in a
        // line of 36 starts 7 lower. An item higher than the line would stick out on both sides.
        ImGui::SetCursorScreenPos(ImVec2(x_, y_ + std::floor((height_ - size.y) / 2)));
        // The spacing belongs to the next item's start and is not counted in this item's fit.
        x_ += size.x + spacing.x;
        first_ = false;
    }

    // Moves the cursor below the row.
    void end() {
        // y_ is the top of the last line by now, so an item of one line height from there takes
        // the cursor below every line of the row.
        ImGui::SetCursorScreenPos(ImVec2(left_, y_));
        ImGui::Dummy(ImVec2(1, height_));
    }

private:
    // Members are initialised in this order, and x_ is initialised from left_, so left_ has to
    // stay before it.
    float left_, right_, y_, height_, x_;
    bool wrap_;
    bool first_ = true;
};

// A filled block with an inner margin around content of a fixed width. The
// background is drawn after the content (on a lower layer), when its height
// is known.
class FramedBlock {
public:
    // Opens a draw list split and a toolkit group that end() closes; a block has to be ended
    // before its enclosing window is.
    FramedBlock(float left, float width, bool border) : left_(left), width_(width), border_(border) {
        top_ = ImGui::GetCursorScreenPos().y;
        splitter_.Split(ImGui::GetWindowDrawList(), 2);
        // Content goes to the upper channel, leaving channel 0 free for the background that end()
        // adds.
        splitter_.SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
        ImGui::SetCursorScreenPos(ImVec2(left + frame_margin, top_ + frame_margin));
        // The group makes the inner margin the start of the following lines and lets end() measure
        // the content as one item.
        ImGui::BeginGroup();
    }
    float inner_right() const { return left_ + width_ - frame_margin; }

    // Draws the frame; returns its height.
    float end(const UiContext& ui, const ImGuiStyle& style) {
        ImGui::EndGroup();
        // After EndGroup the last item is the group itself, so its lower edge is that of the whole
        // content.
        const float bottom = ImGui::GetItemRectMax().y + frame_margin;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        splitter_.SetCurrentChannel(dl, 0);
        const ImVec2 min(left_, top_), max(left_ + width_, bottom);
        dl->AddRectFilled(min, max, ImGui::GetColorU32(ui.palette.fill));
        if (border_) dl->AddRect(min, max, ImGui::GetColorU32(style.Colors[ImGuiCol_Border]), 0.0f, 0, 1.0f);
        // Merging puts channel 0 first, which places the fill and border beneath the content
        // although they were added later.
        splitter_.Merge(dl);
        // The whole block is submitted as one item, so the cursor continues below it and the
        // caller can read the block's rectangle as the last item; character_pickers does so.
        ImGui::SetCursorScreenPos(min);
        ImGui::Dummy(ImVec2(width_, bottom - top_));
        return bottom - top_;
    }

private:
    float left_, width_, top_ = 0;
    bool border_;
    ImDrawListSplitter splitter_;
};

Style strong(const UiContext& ui) { return {nullptr, ui.palette.strong()}; }
Style weak(const UiContext& ui) { return {nullptr, ui.palette.weak()}; }
Style small_weak(const UiContext& ui) { return {ui.fonts->small, ui.palette.weak()}; }

void step_header(UiContext& ui, float right, std::string_view number, std::string_view title) {
    vspace(12);
    const Style num{ui.fonts->mono, ui.palette.weak()};
    const Style head{ui.fonts->title, ui.palette.strong()};
    const ImVec2 a = text_size(num, number), b = text_size(head, title);
    // No wrapping: number and title share one line, as high as the taller of the two.
    FlowRow row(right, std::max(a.y, b.y), false);
    row.place(a);
    label(ui, number, num);
    row.place(b);
    label(ui, title, head);
    row.end();
    vspace(6);
}

// ---- Step 01 ----------------------------------------------------------------

void folder_row(App& app, UiContext& ui, float right) {
    FlowRow row(right, widget_height);
    row.place(button_size("选择目录"));
    // Without a folder picker set, the button is drawn but a click does nothing.
    if (button(ui, "选择目录") && ui.pick_folder) {
        // An empty result means no folder was chosen, and the state is left alone.
        if (auto folder = ui.pick_folder()) on_folder_chosen(app, *ui.tasks, *folder);
    }
    row.place(button_size("扫描 / 刷新"));
    // The busy state is asked at this point and not just at the top of the frame, so a task
    // started by an earlier widget of the same frame counts.
    if (button(ui, "扫描 / 刷新", !is_busy(app))) start_scan(app, *ui.tasks);
    const std::string count = fmt::format("{} 个角色", app.characters.size());
    row.place(text_size(weak(ui), count));
    label(ui, count, weak(ui));
    row.end();
}

void save_folder_field(App& app, UiContext& ui, float right) {
    constexpr std::string_view hint = "选择包含世界文件夹的 save 目录";
    ui.fonts->note(hint);
    // The field draws its own text, so its characters have to be noted here by hand.
    ui.fonts->note(app.save_dir);
    ImGui::SetNextItemWidth(space_left(right));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, tall_frame_padding());
    for (ImGuiCol c : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive})
        ImGui::PushStyleColor(c, ui.palette.panel);
    // Edits app.save_dir in place. The hint is a literal, so its data is terminated as the toolkit
    // requires.
    const bool changed = ImGui::InputTextWithHint("##save_dir", hint.data(), &app.save_dir);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
    hover_border_if_active(ui);
    // Runs in frames in which the user edited the text, when save_dir already holds the new value.
    if (changed) on_folder_changed(app);
}

// ---- Pickers and step 02 ----------------------------------------------------

void picker_entries(UiContext& ui, std::optional<std::size_t>& selection,
                    const std::vector<Character>& characters, const Character* excluded) {
    auto entry = [&](std::string_view text, bool selected, bool enabled) {
        ui.fonts->note(text);
        ImGui::BeginDisabled(!enabled);
        if (selected) {
            for (ImGuiCol c : {ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive})
                ImGui::PushStyleColor(c, ui.palette.text);
            ImGui::PushStyleColor(ImGuiCol_Text, ui.palette.panel);
        }
        // An empty label sized to the text, which is drawn over it as is.
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        // The entries share this label and are told apart by the ID that the caller pushes around
        // each. The layout width is that of the text, so the popup can grow to the longest entry,
        // while the flag stretches the clickable area over the full width.
        const bool clicked = ImGui::Selectable("##entry", selected, ImGuiSelectableFlags_SpanAvailWidth,
                                               ImVec2(std::max(1.0f, text_size({}, text).x), 0.0f));
        // Uses the position taken before the selectable moved the cursor.
        raw_text(pos, text);
        if (selected) ImGui::PopStyleColor(4);
        ImGui::EndDisabled();
        return clicked && enabled;
    };

    const bool valid = selection && *selection < characters.size();
    ImGui::PushID("none");
    if (entry("请选择角色", !valid, true) && valid) selection.reset();
    ImGui::PopID();
    for (std::size_t i = 0; i < characters.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const bool selected = valid && *selection == i;
        if (entry(character_display_text(characters[i]), selected,
                  picker_entry_enabled(characters[i], excluded)) &&
            !selected)
            selection = i;
        ImGui::PopID();
    }
}

void character_picker(UiContext& ui, float left, float width, std::string_view title,
                      const std::vector<Character>& characters, std::optional<std::size_t>& selection,
                      const Character* excluded) {
    FramedBlock frame(left, width, true);
    const float right = frame.inner_right();
    label(ui, title, strong(ui));

    // An index beyond the list counts as no selection: index 5 with three characters shows the
    // placeholder.
    const Character* chosen = selection && *selection < characters.size() ? &characters[*selection] : nullptr;
    const std::string preview = chosen ? character_display_text(*chosen) : std::string("请选择角色");
    ui.fonts->note(preview);
    // Kept because the text is drawn over the face later, when the cursor has moved on.
    const ImVec2 face = ImGui::GetCursorScreenPos();
    const float face_width = space_left(right);
    ImGui::SetNextItemWidth(face_width);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, tall_frame_padding());
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    // Has to be read while the tall padding is pushed. It is also the width of the square arrow
    // button, which the clip below leaves out.
    const float face_height = ImGui::GetFrameHeight();
    const std::string id = "##" + std::string(title);
    const bool open = ImGui::BeginCombo(id.c_str(), "", ImGuiComboFlags_HeightLarge);
    // Popped before the entries are drawn, so the popup list keeps the normal padding.
    ImGui::PopStyleVar();
    hover_border_if_active(ui);
    if (open) {
        picker_entries(ui, selection, characters, excluded);
        ImGui::EndCombo();
    }
    // The closed face shows the text as is, clipped before the arrow.
    const ImVec4 face_clip(face.x, face.y, std::max(face.x, face.x + face_width - face_height),
                           face.y + face_height);
    // Drawn after EndCombo, so it lands in the page and not in the popup. A face at x 40 with
    // width 420 and height 36 is clipped at 424.
    raw_text(ImVec2(face.x + padding.x, face.y + padding.y), preview, &face_clip);

    // Looked up again because the popup may have changed the selection; the location lines below
    // then follow in the same frame.
    chosen = selection && *selection < characters.size() ? &characters[*selection] : nullptr;
    if (chosen) {
        wrapped(ui, right, location_text(*chosen));
        wrapped(ui, right, display_path(chosen->world), small_weak(ui));
    } else {
        wrapped(ui, right, "来源与目标必须属于不同世界", small_weak(ui));
    }
    frame.end(ui, ImGui::GetStyle());
}

void character_pickers(App& app, UiContext& ui, float right) {
    // Taken before either picker runs and handed to settle_selections after both, so that it can
    // compare the old choices with the new.
    const PickerSelections before = note_selections(app);
    const float left = ImGui::GetCursorScreenPos().x;
    const float available = space_left(right);
    auto source = [&](float x, float w) {
        character_picker(ui, x, w, "来源角色", app.characters, app.source_index, nullptr);
    };
    auto target = [&](float x, float w) {
        // Evaluated when the target picker is drawn, after the source picker, so a source chosen
        // in this frame already affects which targets can be picked.
        character_picker(ui, x, w, "目标角色 · 将被替换", app.characters, app.target_index,
                         selected_character(app, app.source_index));
    };
    // A window 1000 wide leaves 952 inside the margins and gives two columns, without a scroll
    // bar; one 460 wide leaves 412 and stacks them.
    if (available >= column_threshold) {
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        const float column = (available - spacing) / 2;
        const float top = ImGui::GetCursorScreenPos().y;
        source(left, column);
        // The last item is the one that FramedBlock::end submits for the whole block, so this is
        // the column's full height.
        const float left_height = ImGui::GetItemRectMax().y - top;
        ImGui::SetCursorScreenPos(ImVec2(left + column + spacing, top));
        target(left + column + spacing, column);
        const float right_height = ImGui::GetItemRectMax().y - top;
        ImGui::SetCursorScreenPos(ImVec2(left, top));
        // One item over both columns puts the cursor below the taller: heights of 150 and 170
        // continue after 170.
        ImGui::Dummy(ImVec2(available, std::max(left_height, right_height)));
    } else {
        source(left, available);
        vspace(8);
        target(left, available);
    }
    settle_selections(app, before);
}

void content_options_row(UiContext& ui, float right, ContentOptions& options) {
    struct Switch {
        std::string_view text;
        // A pointer to the member lets one loop draw and edit every switch; an empty hover text
        // means no tooltip.
        bool ContentOptions::*field;
        std::string_view hover;
    };
    const Switch switches[] = {
        {"基地地形", &ContentOptions::base_terrain, {}},
        {"载具", &ContentOptions::vehicles, {}},
        {"NPC", &ContentOptions::npcs, {}},
        {"怪物与宠物", &ContentOptions::monsters_and_pets, {}},
        {"裸穿", &ContentOptions::strip_equipment, "移除普通装备和物品；任务物品及装有任务物品的容器保留。"},
    };
    FlowRow row(right, widget_height);
    for (const Switch& s : switches) {
        row.place(checkbox_size(s.text));
        // The result is not needed: workflow_section compares the options before and after the
        // row.
        checkbox(ui, s.text, &(options.*s.field));
        // Disabled widgets report no hovering, so there is no hover text while a task runs.
        if (!s.hover.empty() && ImGui::IsItemHovered()) {
            ui.fonts->note(s.hover);
            const std::string hover(s.hover);
            // Passed as an argument, so a percent sign in the text is not read as a format.
            ImGui::SetTooltip("%s", hover.c_str());
        }
    }
    row.end();
}

// ---- Step 03 ----------------------------------------------------------------

void report_view(UiContext& ui, float right, const MigrationReport& report) {
    const float left = ImGui::GetCursorScreenPos().x;
    FramedBlock frame(left, right - left, false);
    const float inner = frame.inner_right();
    const std::pair<std::string_view, std::uint64_t> counts[] = {
        {"地图块", report.maps},   {"载具", report.vehicles},  {"NPC", report.npcs},
        {"生物", report.monsters}, {"任务", report.missions}, {"额外覆盖格", report.extra_cells},
    };
    // Lines are one font size high, and the counts wrap onto further lines when the block is
    // narrow.
    FlowRow row(inner, ImGui::GetFontSize());
    for (const auto& [name, count] : counts) {
        const std::string text = fmt::format("{}  {}", name, count);
        row.place(text_size(strong(ui), text));
        label(ui, text, strong(ui));
    }
    row.end();
    for (const std::string& warning : report.warnings) wrapped(ui, inner, warning);
    frame.end(ui, ImGui::GetStyle());
}

void step_three(App& app, UiContext& ui, float right) {
    if (button(ui, "运行预检查", can_start_precheck(app))) start_precheck(app, *ui.tasks);
    if (app.last_report) report_view(ui, right, *app.last_report);
    // Null when no target is selected; the two lines naming it are then left out.
    if (const Character* target = selected_character(app, app.target_index)) {
        wrapped(ui, right, fmt::format("覆盖目标：{}", character_display_text(*target)), strong(ui));
        wrapped(ui, right, display_path(target->world), small_weak(ui));
    }
    wrapped(ui, right, "提交时更新目标世界并保留原目标备份。");
    // The condition is evaluated after the pre-check button has been handled, so a pre-check
    // started in this frame is taken into account.
    if (button(ui, "确认覆盖目标并开始转移", can_start_transfer(app), true)) start_transfer(app, *ui.tasks);
}

void workflow_section(App& app, UiContext& ui, float right, bool enabled) {
    // Disables every widget down to the matching EndDisabled, those in the helpers included.
    ImGui::BeginDisabled(!enabled);
    step_header(ui, right, "01", "选择存档");
    save_folder_field(app, ui, right);
    folder_row(app, ui, right);
    character_pickers(app, ui, right);

    step_header(ui, right, "02", "设置转移内容");
    wrapped(ui, right, "默认携带角色及随身物品。下列附加内容默认关闭。");
    // A copy by value; the switches write to app.options directly, and the comparison afterwards
    // reports a change once for the row.
    const ContentOptions before = app.options;
    content_options_row(ui, right, app.options);
    if (app.options != before) on_options_changed(app);
    wrapped(ui, right, "任务可能要求额外迁移地形、载具或生物；具体范围以预检查结果为准。", small_weak(ui));

    step_header(ui, right, "03", "预检查与确认");
    step_three(app, ui, right);
    ImGui::EndDisabled();
}

// ---- Window body ------------------------------------------------------------

void header_row(UiContext& ui, float right) {
    const Style heading{ui.fonts->heading, std::nullopt};
    const ImVec2 a = text_size(heading, "Corvane");
    const ImVec2 b = text_size(small_weak(ui), "CORVANE / KLO");
    FlowRow row(right, std::max(a.y, b.y));
    row.place(a);
    label(ui, "Corvane", heading);
    row.place(b);
    label(ui, "CORVANE / KLO", small_weak(ui));
    row.end();
}

void status_row(const App& app, UiContext& ui, float right) {
    if (is_busy(app)) {
        // Saved before the spinner is submitted, as that moves the cursor down.
        const float top = ImGui::GetCursorPosY();
        spinner(ui);
        ImGui::SameLine();
        // Centres the text on the spinner: with a font size of 16 it starts (18 - 16) / 2 = 1
        // lower.
        ImGui::SetCursorPosY(top + (spinner_size - ImGui::GetFontSize()) / 2);
    }
    wrapped(ui, right, app.status, strong(ui));
}

void scan_notes(UiContext& ui, float right, const std::vector<std::string>& notes) {
    for (const std::string& note : notes) wrapped(ui, right, note);
    if (button(ui, "复制扫描详情")) {
        std::string text;
        // The line break goes before each note but the first, so two notes give one break between
        // them and none at the end.
        for (std::size_t i = 0; i < notes.size(); ++i) text += (i ? "\n" : "") + notes[i];
        ImGui::SetClipboardText(text.c_str());
    }
}

void window_body(App& app, UiContext& ui) {
    // Taken once at the page's left margin and passed to every section, so indenting moves the
    // left side of the text but not its wrap edge.
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    header_row(ui, right);
    wrapped(ui, right, "将旧角色迁入新世界。请先创建普通目标角色，保存并完全退出游戏。");
    ImGui::Separator();
    workflow_section(app, ui, right, !is_busy(app));
    vspace(12);
    ImGui::Separator();
    status_row(app, ui, right);
    // Asked again after the steps, since a button there may just have started a task.
    if (is_busy(app)) {
        wrapped(ui, right, "处理中，请勿启动游戏或关闭工具。", small_weak(ui));
        // The frame loop uses this as its wait limit, in seconds: with no input the next frame
        // comes about 0.1 s later and moves the spinner on.
        ui.repaint_within = 0.1;
    }
    if (!app.scan_errors.empty()) {
        const std::string title = fmt::format("扫描提示 · {}", app.scan_errors.size());
        ui.fonts->note(title);
        // The title is also the header's identity. When the number of notes changes, the toolkit
        // sees a new header, which starts open even if the earlier one was folded.
        if (ImGui::CollapsingHeader(title.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
            hover_border_if_active(ui);
            ImGui::Indent();
            scan_notes(ui, right, app.scan_errors);
            ImGui::Unindent();
        }
    }
    if (app.backup_path) {
        // One string serves both the display and the clipboard.
        const std::string path = display_path(*app.backup_path);
        label(ui, "原目标备份");
        wrapped(ui, right, path);
        if (button(ui, "复制备份路径")) ImGui::SetClipboardText(path.c_str());
    }
    if (!app.details.empty()) {
        wrapped(ui, right, app.details);
        if (button(ui, "复制详情")) ImGui::SetClipboardText(app.details.c_str());
    }
}

void body_scroll_area(App& app, UiContext& ui) {
    // Vertical scrolling only: every text wraps at the page width.
    ImGui::BeginChild("##page", ImVec2(0, 0), false, ImGuiWindowFlags_NoSavedSettings);
    window_body(app, ui);
    // Needed whatever BeginChild returned, unlike most of the toolkit's begin and end pairs.
    ImGui::EndChild();
}

}  // namespace

void central_panel(App& app, UiContext& ui) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Position and size are set again for each frame, so the panel follows when the window is
    // resized.
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // The scrolling child has no border and so no padding of its own; the page's margin comes from
    // here.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(page_margin, page_margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui.palette.panel);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##central", nullptr, flags);
    ImGui::PopStyleColor();
    // Begin has read these values, so they are popped at once and do not reach the child, popups
    // or tooltips.
    ImGui::PopStyleVar(3);
    body_scroll_area(app, ui);
    ImGui::End();
}

}  // namespace corvane
