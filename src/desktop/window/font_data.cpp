#include "desktop/window/font_data.h"

// The collection is linked in byte for byte; CORVANE_CJK_FONT_FILE is the
// absolute path of the font file, set by the build.
__asm__(".section .rodata\n"
        ".balign 16\n"
        "corvane_cjk_font_begin:\n"
        ".incbin \"" CORVANE_CJK_FONT_FILE "\"\n"
        "corvane_cjk_font_end:\n"
        ".previous\n");

extern "C" const unsigned char corvane_cjk_font_begin[];
extern "C" const unsigned char corvane_cjk_font_end[];

namespace corvane {

std::span<const unsigned char> embedded_cjk_font() {
    return {corvane_cjk_font_begin, static_cast<std::size_t>(corvane_cjk_font_end - corvane_cjk_font_begin)};
}

}  // namespace corvane
