#pragma once
// Paths as text. Everywhere above the platform layer a path's text is UTF-8;
// these helpers are the only way between that text and a filesystem path. On
// Linux they pass the bytes through unchanged; on Windows they convert
// between UTF-8 and the system's UTF-16 names (a narrow std::string would be
// read in the ANSI code page there).
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

// The path named by UTF-8 text, or by a name as list_directory gives it. (On
// Windows an invalid UTF-8 sequence becomes U+FFFD, except the three-byte form
// of a surrogate that list_directory writes for a name holding an unpaired
// one: that becomes the unit again, so the name leads back to its entry.)
std::filesystem::path path_from_utf8(std::string_view text);

// The text of a file-system path as shown to a person (invalid UTF-8, or on
// Windows an unpaired surrogate, becomes U+FFFD).
std::string display_path(const std::filesystem::path& p);

// The same for the text of names as list_directory gives them (one name, or
// several joined by separators): display_path(path_from_utf8(text)) without
// making a path.
std::string display_name(std::string_view text);

// The text of a path as stored in a record file. Throws
// Error("path contains invalid UTF-8 characters") when the name is not valid
// Unicode.
std::string strict_path_text(const std::filesystem::path& p);

}  // namespace corvane
