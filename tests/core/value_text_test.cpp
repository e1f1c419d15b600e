#include "core/value_text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(QuotedText, EscapesQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain é", "\"plain é\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string_view("\n\r\t\0", 4), R"("\n\r\t\0")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        // C1 controls are escaped as one character; other two-byte forms stay.
        {"\xC2\x80\xC2\x9F\xC2\xA0", "\"\\u{80}\\u{9f}\xC2\xA0\""},
        // A lone lead byte at the end is kept as it is.
        {"x\xC2", "\"x\xC2\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane
