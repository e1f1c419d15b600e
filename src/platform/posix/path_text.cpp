/*
 * Passes path bytes through untouched in both directions, checking or repairing UTF-8 only when
 * text is shown or stored.
 */
#include "platform/path_text.h"

#include "core/error.h"
#include "core/text.h"

namespace corvane {

// Linux names are bytes: the text is the name.

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string display_path(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

std::string display_name(std::string_view text) { return lossy_utf8(text); }

std::string strict_path_text(const std::filesystem::path& p) {
    const std::string& native = p.native();
    // Refused rather than repaired: a replaced byte would make the stored text name a different
    // file.
    if (!is_valid_utf8(native)) fail("path contains invalid UTF-8 characters");
    return native;
}

}  // namespace corvane
