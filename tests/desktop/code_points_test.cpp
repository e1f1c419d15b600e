#include "desktop/code_points.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

std::vector<std::uint32_t> code_points(std::string_view text) {
    std::vector<std::uint32_t> out;
    for_each_code_point(text, [&](std::uint32_t cp) { out.push_back(cp); });
    return out;
}

TEST(CodePoints, DecodesEachSequenceLength) {
    EXPECT_EQ(code_points(""), std::vector<std::uint32_t>{});
    EXPECT_EQ(code_points("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"),
              (std::vector<std::uint32_t>{'a', 0xE9, 0x4E2D, 0x1F600}));
    EXPECT_EQ(code_points("\xEF\xBF\xBD"), std::vector<std::uint32_t>{0xFFFD});
}

TEST(CodePoints, SkipsBrokenSequencesAndStopsAtACutOne) {
    struct Case {
        std::string_view text;
        std::vector<std::uint32_t> want;
    };
    const Case cases[] = {
        {"\x80" "a\xFF" "b", {'a', 'b'}},            // bytes that start no sequence
        {"\xF8\x88\x80\x80\x80" "c", {'c'}},          // no five-byte sequences
        {"\xE4" "ab", {'a', 'b'}},                    // a lead byte without its continuation
        {"\xE4\xB8" "a\xE4\xB8\xAD", {'a', 0x4E2D}},  // cut short, then a whole one
        {"a\xE4\xB8", {'a'}},                         // cut short by the end
        {"\xF0" "ab", {}},                            // runs past the end: nothing after it
        // Only the byte pattern is checked: an overlong form and a surrogate pass.
        {"\xC0\xAF\xED\xA0\x80", {'/', 0xD800}},
    };
    for (const Case& c : cases) EXPECT_EQ(code_points(c.text), c.want) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace corvane
