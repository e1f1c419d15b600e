#pragma once
// The window's light and dark styles: square corners, 10-point item spacing,
// and four colours per theme (text, panel, fill, border).
#include <imgui.h>

namespace corvane {

struct Palette {
    ImVec4 text;
    ImVec4 panel;
    ImVec4 fill;
    ImVec4 border;

    // Emphasised text.
    ImVec4 strong() const { return text; }
    // Dimmed text: the text colour halfway towards the fill colour.
    ImVec4 weak() const;
};

Palette light_palette();
Palette dark_palette();

// Applies the window's settings to `style`, with the light colours when
// `light` is set and the dark ones otherwise.
void apply_theme_style(ImGuiStyle& style, bool light);

// Both adjusted styles, built once; the frame picks one.
struct Themes {
    ImGuiStyle light;
    ImGuiStyle dark;
    Themes();
};

}  // namespace corvane
