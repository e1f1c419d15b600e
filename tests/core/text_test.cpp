#include "core/text.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace corvane {
namespace {

TEST(FindUtf8Fault, ReportsFirstFaultWithItsLength) {
    struct Case {
        std::string_view in;
        std::size_t index, length;
        bool incomplete;
    };
    const Case cases[] = {
        {"\xFF", 0, 1, false},
        {"ab\x80", 2, 1, false},                 // stray continuation byte
        {"\xC0\xAF", 0, 1, false},               // overlong lead
        {"\xE0\x80\x80", 0, 1, false},           // overlong three-byte form
        {"\xED\xA0\x80", 0, 1, false},           // surrogate
        {"\xF4\x90\x80\x80", 0, 1, false},       // above U+10FFFF
        {"\xE2\x82x", 0, 2, false},              // third byte is no continuation
        {"\xF0\x9F\x98x", 0, 3, false},
        {"ok\xE2\x82", 2, 2, true},              // text ends inside the sequence
        {"\xF0", 0, 1, true},
        {"\xE0\x80", 0, 1, false},               // wrong before it runs out
        {"\xE2\x82\xAC\xFF", 3, 1, false},       // after a valid sequence
        // Long ASCII runs are skipped a word at a time: faults at, inside and
        // after word boundaries.
        {"01234567\x80", 8, 1, false},
        {"0123456789abcde\xFF", 15, 1, false},
        {"0123456789\xC3\xA9" "abcdefgh\xE2\x82", 20, 2, true},
    };
    for (const Case& c : cases) {
        const auto fault = find_utf8_fault(c.in);
        ASSERT_TRUE(fault) << testing::PrintToString(c.in);
        EXPECT_EQ(fault->index, c.index) << testing::PrintToString(c.in);
        EXPECT_EQ(fault->length, c.length) << testing::PrintToString(c.in);
        EXPECT_EQ(fault->incomplete, c.incomplete) << testing::PrintToString(c.in);
        EXPECT_FALSE(is_valid_utf8(c.in));
    }
    for (std::string_view ok : {"", "ascii", "\xC2\xA0\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
                                "0123456789abcdef\xE2\x82\xAC" "0123456789abcdefg"}) {
        EXPECT_FALSE(find_utf8_fault(ok)) << ok;
        EXPECT_TRUE(is_valid_utf8(ok));
    }
}

TEST(LossyUtf8, ReplacesEachInvalidSequenceOnce) {
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(lossy_utf8("a\xE2\x82"), "a" + r);         // cut short at the end
    EXPECT_EQ(lossy_utf8("\xE2\x82" "b"), r + "b");       // cut short before a character
    EXPECT_EQ(lossy_utf8("\xC0\xAF"), r + r);             // no valid start: byte by byte
    EXPECT_EQ(lossy_utf8("\xF0\x9F\x98\x80\xFF!"), "\xF0\x9F\x98\x80" + r + "!");
}

TEST(LossyUtf8, KeepsValidTextAndReplacesTheRest) {
    EXPECT_EQ(lossy_utf8("ok 中"), "ok 中");
    EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}

TEST(StrictPathText, RefusesInvalidUtf8) {
    EXPECT_EQ(strict_path_text("dir/é"), "dir/é");
    try {
        strict_path_text(std::string("bad\xFF"));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_text(), "path contains invalid UTF-8 characters");
    }
}

}  // namespace
}  // namespace corvane
