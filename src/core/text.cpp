#include "core/text.h"

#include <cstdint>
#include <cstring>

#include "core/error.h"

namespace corvane {

namespace {

// How the UTF-8 sequence starting at s[i] reads. A valid sequence is `length`
// bytes long; an invalid one (overlong forms, surrogates and values above
// U+10FFFF included) spans the `length` bytes before the fault, at least 1,
// and is `incomplete` when the text ends before it does.
struct SequenceRead {
    std::size_t length;
    bool valid;
    bool incomplete;
};

SequenceRead read_utf8_sequence(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return {1, true, false};
    std::size_t len;
    std::uint32_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {1, false, false};
    }
    // Only the second byte has a narrowed range; later ones are plain continuation bytes.
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return {k, false, true};
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {k, false, false};
    }
    return {len, true, false};
}

}  // namespace

bool is_valid_utf8(std::string_view s) { return !find_utf8_fault(s); }

std::optional<Utf8Fault> find_utf8_fault(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Runs of ASCII, which save files are mostly made of, eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, sizeof word);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const SequenceRead r = read_utf8_sequence(s, i);
        if (!r.valid) return Utf8Fault{i, r.length, r.incomplete};
        i += r.length;
    }
    return std::nullopt;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // Each invalid sequence (its longest start that could still have been
        // valid, or one byte) becomes one replacement character.
        const SequenceRead r = read_utf8_sequence(s, i);
        if (r.valid) {
            out.append(s, i, r.length);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += r.length;
    }
    return out;
}

}  // namespace corvane
