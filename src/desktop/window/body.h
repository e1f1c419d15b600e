#pragma once
// The window's content, drawn anew every frame from the application state:
// the header, the three workflow steps, the status line, the scan notes, the
// backup folder and the detail text.
#include <filesystem>
#include <functional>
#include <optional>

#include "desktop/app.h"
#include "desktop/tasks.h"
#include "desktop/window/fonts.h"
#include "desktop/window/theme.h"

namespace corvane {

// What the drawing needs besides the application state.
struct UiContext {
    Fonts* fonts = nullptr;
    // The colours of the style in use.
    Palette palette;
    const TaskContext* tasks = nullptr;
    // The folder-choice dialog; blocks until it closes.
    std::function<std::optional<std::filesystem::path>()> pick_folder;
    // Set by the body while a task runs: draw another frame within this many seconds.
    std::optional<double> repaint_within;
};

// The central panel: fills the window, 24-point margin, panel colour, and a
// vertically scrolling page holding the window body.
void central_panel(App& app, UiContext& ui);

}  // namespace corvane
