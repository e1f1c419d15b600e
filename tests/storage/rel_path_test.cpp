/*
 * Checks how RelPath judges, compares, orders and takes apart relative paths, mostly by running
 * tables of texts through it. A path keeps its text as given, while equality and order work on its
 * components, so two equal paths may still print differently. Both separators split components.
 */
#include "storage/rel_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace corvane {
namespace {

TEST(RelPath, SafePathRule) {
    struct Case {
        const char* path;
        bool safe;
    };
    // Refused are an empty text, a ".." component anywhere, a leading separator, a drive prefix
    // and a leading "." component. Dots within a name, as in "..x", pass, and so do a "." or an
    // empty component further in.
    const Case cases[] = {
        {"master.gsav", true},
        {"maps/A/B.map", true},
        {"maps\\A\\B.map", true},
        {"a/./b", true},
        {"a//b/", true},
        {".hidden", true},
        {"..x", true},
        {"", false},
        {"../x", false},
        {"a/../b", false},
        {"a/..", false},
        {"..", false},
        {"/x", false},
        {"\\x", false},
        {"C:x", false},
        {"c:\\x", false},
        {"\\\\server\\share\\x", false},
        {"//server/share/x", false},
        {"\\\\?\\C:\\x", false},
        {"./x", false},
        {".\\x", false},
        {".", false},
    };
    for (const Case& c : cases) {
        RelPath p(c.path);
        EXPECT_EQ(p.is_safe(), c.safe) << c.path;
        if (c.safe) {
            EXPECT_NO_THROW(require_safe_path(p)) << c.path;
        } else {
            // The throwing form must agree with is_safe on each row. ADD_FAILURE records a path
            // that was wrongly let through, and the loop still goes on to the next row.
            try {
                require_safe_path(p);
                ADD_FAILURE() << "accepted " << c.path;
            } catch (const Error& e) {
                EXPECT_EQ(e.full_text(), "unsafe relative path") << c.path;
            }
        }
    }
}

TEST(RelPath, EqualityIgnoresSeparatorKindAndInnerDots) {
    EXPECT_EQ(RelPath("maps/A/B.map"), RelPath("maps\\A\\B.map"));
    EXPECT_EQ(RelPath("a/./b"), RelPath("a/b"));
    EXPECT_EQ(RelPath("a//b/"), RelPath("a\\b"));
    EXPECT_NE(RelPath("a/b"), RelPath("a.b"));
    // A leading "." stays a component and a leading separator counts too, unlike the inner ones
    // above.
    EXPECT_NE(RelPath("./a"), RelPath("a"));
    EXPECT_NE(RelPath("/a"), RelPath("a"));
    // The text stays as given.
    EXPECT_EQ(RelPath("maps\\A").text(), "maps\\A");
}

TEST(RelPath, OrdersComponentByComponent) {
    // Plain text order would put "a b/x" and "a.b" before "a/b".
    std::vector<RelPath> paths = {"a.b", "a b/x", "ab", "a/x", "a/b", "a", "B", "\xC3\xA9", "a/b/c"};
    // The first differing component decides: "a/x" comes before "a b/x" because "a" is a prefix of
    // "a b", so the separator is never weighed against the space. A path that is the start of
    // another comes first, as "a/b" before "a/b/c". Bytes count as unsigned, which puts "\xC3\xA9"
    // last.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"B", "a", "a/b", "a/b/c", "a/x", "a b/x", "a.b", "ab", "\xC3\xA9"}));
    EXPECT_LT(RelPath("a\\b"), RelPath("a.b"));
    EXPECT_EQ(RelPath("a\\b") <=> RelPath("a/b"), std::strong_ordering::equal);
}

TEST(RelPath, FileNameAndExtension) {
    struct Case {
        const char* path;
        const char* name;
        std::optional<std::string> extension;
    };
    // The extension follows the last dot of the name, unless that dot is its first character:
    // ".zzip" has none, but the last dot of "..x" is its second character, giving "x". "trailing."
    // has an empty extension, which is not the same as the absent one of "noext".
    const Case cases[] = {
        {"maps/A/B.map", "B.map", "map"},
        {"maps\\A.zzip", "A.zzip", "zzip"},
        {"overmaps/o.0.0.zzip", "o.0.0.zzip", "zzip"},
        {"a.tar.gz", "a.tar.gz", "gz"},
        {".zzip", ".zzip", std::nullopt},
        {"dir/.hidden", ".hidden", std::nullopt},
        {"..x", "..x", "x"},
        {"trailing.", "trailing.", ""},
        {"noext", "noext", std::nullopt},
        {"Maps/B.MAP", "B.MAP", "MAP"},
        {"dir/", "dir", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        RelPath p(c.path);
        EXPECT_EQ(p.file_name(), c.name) << c.path;
        EXPECT_EQ(p.extension(), c.extension) << c.path;
    }
    EXPECT_NE(RelPath("B.MAP").extension(), "map");
}

TEST(RelPath, ParentAndJoin) {
    EXPECT_EQ(RelPath("maps\\A\\B.map").parent().text(), "maps\\A");
    EXPECT_EQ(RelPath("maps/A/./B.map").parent().text(), "maps/A");
    EXPECT_EQ(RelPath("B.map").parent().text(), "");
    EXPECT_EQ(RelPath("overmaps/o.1.zzip").parent().parent().text(), "");
    EXPECT_EQ(RelPath("maps/A").join("B.map").text(), "maps/A/B.map");
    // An empty left side adds no separator; otherwise the result would be "/o.1", which is not a
    // safe relative path.
    EXPECT_EQ(RelPath("").join("o.1").text(), "o.1");
    EXPECT_EQ(RelPath("a/").join("b").text(), "a/b");
    EXPECT_EQ(RelPath("a\\b").under("/w"), std::filesystem::path("/w/a/b"));
    EXPECT_EQ(RelPath("").under("/w"), std::filesystem::path("/w"));
}

}  // namespace
}  // namespace corvane
