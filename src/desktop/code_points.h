#pragma once
// The code points of a UTF-8 text as the window's font atlas collects them.
// Looser than the decoder of core/text.h: the atlas only learns which glyphs
// to build, so the decoder never fails and checks no more than the byte
// pattern of each sequence.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane {

// Calls `f` with each code point of `text`, in order. A byte that starts no
// sequence, and a lead byte whose sequence has a byte that is no continuation
// byte, are skipped (one byte, then decoding goes on); a sequence cut short by
// the end of the text ends the decoding. Overlong forms, surrogates and values
// above U+10FFFF are passed on as they decode.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0;
        std::size_t len = 0;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        } else {
            ++i;
            continue;
        }
        if (i + len > text.size()) break;
        bool valid = true;
        for (std::size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        i += valid ? len : 1;
        if (valid) f(cp);
    }
}

}  // namespace corvane
