/*
 * Builds the glyph atlas and fills the five font pointers. Characters travel from note(), which
 * queues unseen ones in pending_, to rebuild(), which marks them known, turns the whole known set
 * into ranges and builds every font from those. The constructor runs the first build, so a toolkit
 * context must exist by then.
 */
#include "desktop/window/fonts.h"

#include <imgui_freetype.h>

#include <cstdint>
#include <cstdio>

#include "desktop/code_points.h"
#include "desktop/window/font_data.h"

namespace corvane {

namespace {

constexpr float body_size = 15.0f;
constexpr float small_size = 12.0f;
constexpr float title_size = 18.0f;
constexpr float heading_size = 28.0f;
constexpr std::size_t codepoint_limit = 0x10000;  // the toolkit's characters are 16 bits wide

}  // namespace

Fonts::Fonts() : known_(codepoint_limit, false), noted_(codepoint_limit, false) {
    // Printable ASCII and Latin-1 from the start; everything else as it is met.
    for (ImWchar c = 0x20; c <= 0xFF; ++c) pending_.push_back(c);
    pending_.push_back(0xFFFD);
    rebuild();
}

void Fonts::note(std::string_view text) {
    for_each_code_point(text, [&](std::uint32_t cp) {
        // Skipping known and queued characters keeps pending_ free of duplicates, and
        // missing_glyphs() turns true only for something new.
        if (cp < 0x20 || cp >= codepoint_limit || known_[cp] || noted_[cp]) return;
        noted_[cp] = true;
        pending_.push_back(static_cast<ImWchar>(cp));
    });
}

void Fonts::rebuild() {
    // A character counts as known even if no font has a glyph for it; otherwise it would ask for a
    // rebuild on every frame.
    for (ImWchar c : pending_) known_[c] = true;
    pending_.clear();
    ranges_.clear();
    for (std::size_t c = 0; c < codepoint_limit; ++c) {
        if (!known_[c]) continue;
        std::size_t end = c;
        while (end + 1 < codepoint_limit && known_[end + 1]) ++end;
        // Ranges are inclusive pairs: after the constructor's characters the list reads 0x20,
        // 0xFF, 0xFFFD, 0xFFFD, then the closing 0.
        ranges_.push_back(static_cast<ImWchar>(c));
        ranges_.push_back(static_cast<ImWchar>(end));
        c = end;
    }
    ranges_.push_back(0);

    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    const auto cjk = embedded_cjk_font();

    auto proportional = [&](float size) {
        ImFontConfig chinese;
        chinese.FontDataOwnedByAtlas = false;  // static data of the program
        chinese.FontNo = 0;
        std::snprintf(chinese.Name, sizeof chinese.Name, "chinese");
        // The atlas keeps the pointer to the ranges until Build(), so ranges_ must stay unchanged
        // up to that call.
        ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(cjk.data()),
                                                  static_cast<int>(cjk.size()), size, &chinese,
                                                  ranges_.data());
        // The toolkit's own font fills in whatever the collection lacks.
        ImFontConfig fallback;
        fallback.MergeMode = true;
        fallback.SizePixels = size;
        atlas.AddFontDefault(&fallback);
        return font;
    };
    body = proportional(body_size);
    small = proportional(small_size);
    title = proportional(title_size);
    heading = proportional(heading_size);
    mono = atlas.AddFontDefault();
    atlas.Build();
    ImGui::GetIO().FontDefault = body;
}

}  // namespace corvane
