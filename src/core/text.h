#pragma once
// Text helpers: lossy UTF-8 and the display form of paths.
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

bool is_valid_utf8(std::string_view s);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view s);
// The text of a file-system path as shown to a person (invalid UTF-8 becomes U+FFFD).
std::string display_path(const std::filesystem::path& p);

}  // namespace corvane
