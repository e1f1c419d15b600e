/*
 * Classifies files by the parsed parts of their world-relative paths alone, without looking at the
 * disk.
 */
#include "storage/save_files.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace corvane {

namespace {

// An optional sign followed by decimal digits only, within the signed 64-bit range.
bool is_decimal_int64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Empty text and a lone sign end here, which also makes text.front() below valid.
    if (digits.empty()) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    // from_chars takes a leading "-" but no "+".
    std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    auto res = std::from_chars(number.data(), number.data() + number.size(), value);
    // Overflow shows in the error code: 9223372036854775807 passes, one more does not.
    return res.ec == std::errc() && res.ptr == number.data() + number.size();
}

}  // namespace

bool is_bare_file_name(const RelPath& path) {
    // The component count alone is not enough: "C:x.sav" and "/x.sav" have one component each.
    return !path.empty() && !path.has_prefix() && !path.has_root() && path.components().size() == 1;
}

bool is_character_save(const RelPath& path) {
    return path.components().size() == 1 && path.extension() == "sav";
}

bool is_readable_character_save(const RelPath& path) {
    return is_bare_file_name(path) && is_character_save(path);
}

bool has_overmap_name(std::string_view file_name) { return file_name.starts_with("o."); }

bool is_overmap_file(const RelPath& path) {
    if (path.components().size() != 1 || !has_overmap_name(path.file_name())) return false;
    const std::optional<std::string> ext = path.extension();
    // "o.0.-3" passes with the extension "-3"; "o.0.0.zzip" has the right prefix but fails on
    // "zzip".
    return ext && is_decimal_int64(*ext);
}

}  // namespace corvane
