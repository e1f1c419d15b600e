#pragma once
// Text helpers: UTF-8 checks and lossy UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

bool is_valid_utf8(std::string_view s);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view s);
// (The text forms of file-system paths are in platform/path_text.h.)

// The first invalid UTF-8 sequence of a text.
struct Utf8Fault {
    std::size_t index;   // offset of the sequence's first byte
    std::size_t length;  // bytes of the sequence read before it went wrong (at least 1);
                         // for an incomplete one, the bytes up to the end of the text
    bool incomplete;     // the text ends inside a sequence that was valid so far
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view s);

}  // namespace corvane
