#pragma once
// The window's fonts. The proportional family starts with the embedded CJK
// collection (registered as "chinese") and falls back to the toolkit's own
// font; the monospace family is the toolkit's own.
//
// The atlas holds only the characters the window has drawn so far: every text
// goes through note() before it is drawn, and when a frame met characters the
// atlas lacks, that frame is dropped and the atlas rebuilt with them before
// the next one. This keeps the atlas small (a full CJK range costs a 2048 x 4096
// texture and half a second to build) while any name a scan returns is shown.
#include <imgui.h>

#include <string_view>
#include <vector>

namespace corvane {

class Fonts {
public:
    // Installs the fonts into the current toolkit context's atlas.
    Fonts();

    // Records the characters of a text about to be drawn.
    void note(std::string_view text);
    // Whether a text noted since the last rebuild holds characters the atlas lacks.
    bool missing_glyphs() const { return !pending_.empty(); }
    // Rebuilds the atlas with every character noted so far. Call between
    // frames; the renderer's font texture must be recreated afterwards.
    void rebuild();

    ImFont* body = nullptr;     // 15 points: body and button text
    ImFont* small = nullptr;    // the small text style
    ImFont* title = nullptr;    // 18 points: step titles
    ImFont* heading = nullptr;  // 28 points: the window heading
    ImFont* mono = nullptr;     // the toolkit's monospace font

private:
    // Per code point: whether the atlas was built with it, or it waits for the next build.
    std::vector<bool> known_;
    std::vector<bool> noted_;
    std::vector<ImWchar> pending_;
    std::vector<ImWchar> ranges_;
};

}  // namespace corvane
