#include "desktop/window/theme.h"

#include <initializer_list>

namespace corvane {

namespace {

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

}  // namespace

ImVec4 Palette::weak() const {
    return ImVec4((text.x + fill.x) / 2, (text.y + fill.y) / 2, (text.z + fill.z) / 2, 1.0f);
}

Palette light_palette() { return {rgb(11, 11, 11), rgb(255, 255, 255), rgb(244, 244, 244), rgb(220, 220, 220)}; }

Palette dark_palette() { return {rgb(242, 242, 242), rgb(11, 11, 11), rgb(21, 21, 21), rgb(44, 44, 44)}; }

void apply_theme_style(ImGuiStyle& style, bool light) {
    const Palette p = light ? light_palette() : dark_palette();

    style.ItemSpacing = ImVec2(10, 10);
    style.FramePadding = ImVec2(16, 9);
    style.FrameBorderSize = 1.0f;
    style.WindowBorderSize = 0.0f;
    style.PopupBorderSize = 1.0f;
    style.WindowRounding = 0.0f;
    style.ChildRounding = 0.0f;
    style.FrameRounding = 0.0f;
    style.PopupRounding = 0.0f;
    style.GrabRounding = 0.0f;
    style.TabRounding = 0.0f;
    style.ScrollbarRounding = 0.0f;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = p.text;
    c[ImGuiCol_TextDisabled] = p.weak();
    c[ImGuiCol_WindowBg] = p.panel;
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = p.panel;
    c[ImGuiCol_Border] = p.border;
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    // Every widget state draws on the fill colour; hovered and active widgets
    // get a text-coloured border instead (drawn by the widgets themselves).
    for (ImGuiCol col : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive,
                         ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive,
                         ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive})
        c[col] = p.fill;
    c[ImGuiCol_CheckMark] = p.text;
    c[ImGuiCol_Separator] = p.border;
    // A text field cannot recolour selected glyphs, so its selection is a
    // translucent text colour rather than an opaque block.
    c[ImGuiCol_TextSelectedBg] = ImVec4(p.text.x, p.text.y, p.text.z, 0.30f);
}

Themes::Themes() {
    ImGui::StyleColorsLight(&light);
    apply_theme_style(light, true);
    ImGui::StyleColorsDark(&dark);
    apply_theme_style(dark, false);
}

}  // namespace corvane
