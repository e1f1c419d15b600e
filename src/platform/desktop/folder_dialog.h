#pragma once
// The system's folder-choice dialog.
#include <filesystem>
#include <optional>

namespace corvane {

// Shows the dialog (no title, no starting folder, no filters, no owner) and
// waits until it closes. Returns the chosen folder, or nothing when the user
// cancelled or the dialog could not be shown.
std::optional<std::filesystem::path> pick_folder();

}  // namespace corvane
