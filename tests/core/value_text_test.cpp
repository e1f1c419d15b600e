#include "core/value_text.h"

#include <gtest/gtest.h>

#include <limits>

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

// The two float texts agree on moderate values and part where the general
// form turns to an exponent.
TEST(FloatText, GeneralAndFixedNotation) {
    struct Case {
        double in;
        std::string_view general;
        std::string_view fixed;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1.0, "1.0", "1.0"},
        {-0.0, "-0.0", "-0.0"},
        {1.5, "1.5", "1.5"},
        {2000.0, "2000.0", "2000.0"},
        {0.001, "0.001", "0.001"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "0.00001", "0.00001"},
        {0.000001, "1e-6", "0.000001"},
        {1.5e-7, "1.5e-7", "0.00000015"},
        {1e15, "1000000000000000.0", "1000000000000000.0"},
        {1e16, "1e16", "10000000000000000.0"},
        {1e20, "1e20", "100000000000000000000.0"},
        {-2.5e300, "-2.5e300", ""},
        {inf, "inf", ""},
        {-inf, "-inf", ""},
        {std::numeric_limits<double>::quiet_NaN(), "NaN", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(general_float_text(c.in), c.general) << c.in;
        if (!c.fixed.empty()) {
            EXPECT_EQ(fixed_float_text(c.in), c.fixed) << c.in;
        }
    }
}

}  // namespace
}  // namespace corvane
