#pragma once
// The save-folder scan: lists every character of every world in the game's
// save folder, together with the problems met on the way.
#include <filesystem>

#include "storage/scan_records.h"

namespace corvane {

// Reads (never writes) the save folder and returns its characters, sorted by
// `world`, then `save`, as byte sequences, and its errors in the order met. A
// broken world or save becomes an error line. Throws Error when the folder is
// missing or no folder, when its listing fails, or, with "path contains
// invalid UTF-8 characters", when an accepted character's world or save path
// is not valid UTF-8. The worlds are scanned side by side on every core; the
// result is the one a scan of one world after the other gives.
ScanResult scan_save_folder(const std::filesystem::path& save_folder);

}  // namespace corvane
