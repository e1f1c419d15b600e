#include "desktop/window/font_data.h"

// The collection is linked in byte for byte; CORVANE_CJK_FONT_FILE is the
// absolute path of the font file, set by the build. The directives that open
// a read-only data section and return from it depend on the object format;
// the build names them where the defaults (ELF's) do not apply.
#ifndef CORVANE_FONT_SECTION
#define CORVANE_FONT_SECTION ".section .rodata"
#endif
#ifndef CORVANE_FONT_SECTION_END
#define CORVANE_FONT_SECTION_END ".previous"
#endif

__asm__(CORVANE_FONT_SECTION "\n"
        ".balign 16\n"
        "corvane_cjk_font_begin:\n"
        ".incbin \"" CORVANE_CJK_FONT_FILE "\"\n"
        "corvane_cjk_font_end:\n"
        CORVANE_FONT_SECTION_END "\n");

extern "C" const unsigned char corvane_cjk_font_begin[];
extern "C" const unsigned char corvane_cjk_font_end[];

namespace corvane {

std::span<const unsigned char> embedded_cjk_font() {
    return {corvane_cjk_font_begin, static_cast<std::size_t>(corvane_cjk_font_end - corvane_cjk_font_begin)};
}

}  // namespace corvane
