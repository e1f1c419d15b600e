#include "desktop/window/fonts.h"

#include <imgui_freetype.h>

#include <cstdint>
#include <cstdio>

#include "desktop/window/font_data.h"

namespace corvane {

namespace {

constexpr float body_size = 15.0f;
constexpr float small_size = 12.0f;
constexpr float title_size = 18.0f;
constexpr float heading_size = 28.0f;
constexpr std::size_t codepoint_limit = 0x10000;  // the toolkit's characters are 16 bits wide

// Decodes UTF-8, calling `f` with each code point; invalid bytes are skipped.
template <class F>
void for_each_codepoint(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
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
        if (i + len > s.size()) break;
        bool valid = true;
        for (std::size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        i += valid ? len : 1;
        if (valid) f(cp);
    }
}

}  // namespace

Fonts::Fonts() : known_(codepoint_limit, false), noted_(codepoint_limit, false) {
    // Printable ASCII and Latin-1 from the start; everything else as it is met.
    for (ImWchar c = 0x20; c <= 0xFF; ++c) pending_.push_back(c);
    pending_.push_back(0xFFFD);
    rebuild();
}

void Fonts::note(std::string_view text) {
    for_each_codepoint(text, [&](std::uint32_t cp) {
        if (cp < 0x20 || cp >= codepoint_limit || known_[cp] || noted_[cp]) return;
        noted_[cp] = true;
        pending_.push_back(static_cast<ImWchar>(cp));
    });
}

void Fonts::rebuild() {
    for (ImWchar c : pending_) known_[c] = true;
    pending_.clear();
    ranges_.clear();
    for (std::size_t c = 0; c < codepoint_limit; ++c) {
        if (!known_[c]) continue;
        std::size_t end = c;
        while (end + 1 < codepoint_limit && known_[end + 1]) ++end;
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
