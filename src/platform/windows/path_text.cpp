/*
 * Converts between UTF-8 text and native paths, with a lenient form for display and a strict one
 * that throws.
 */
#include "platform/path_text.h"

#include "core/error.h"
#include "platform/windows/win.h"

namespace corvane {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win::from_utf8(text)); }

std::string display_path(const std::filesystem::path& p) { return win::to_utf8(p.native()); }

// The round trip replaces invalid sequences, three-byte surrogate forms included, with U+FFFD.
std::string display_name(std::string_view text) { return win::to_utf8(win::from_utf8(text)); }

std::string strict_path_text(const std::filesystem::path& p) {
    std::string out;
    if (!win::to_utf8_strict(p.native(), out)) fail("path contains invalid UTF-8 characters");
    return out;
}

}  // namespace corvane
