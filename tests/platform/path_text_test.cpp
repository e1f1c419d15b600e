#include "platform/path_text.h"

#include <gtest/gtest.h>

#include "support/system.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

using test_support::error_of;

// UTF-8 text survives the way to a path and back, Chinese included, on every
// system (on Windows through the system's UTF-16 names).
TEST(PathText, Utf8RoundTrips) {
    for (const std::string text : {"dir/é", "存档/世界一/角色.sav", "plain", ""}) {
        const std::filesystem::path p = path_from_utf8(text);
        EXPECT_EQ(display_path(p), text);
        EXPECT_EQ(strict_path_text(p), text);
    }
    EXPECT_EQ(display_path(path_from_utf8("世界") / path_from_utf8("角色.sav")),
              std::string("世界") + static_cast<char>(std::filesystem::path::preferred_separator) + "角色.sav");
}

TEST(PathText, InvalidNamesAreShownLossilyAndRefusedInRecords) {
    const std::filesystem::path bad = test_support::path_with_invalid_name();
    EXPECT_EQ(display_path(bad), "bad\xEF\xBF\xBD");
    EXPECT_EQ(error_of([&] { strict_path_text(bad); }), "path contains invalid UTF-8 characters");
    // Such a name as a folder listing gives it leads back to the same path.
    const std::string listed = test_support::invalid_name_text();
    EXPECT_EQ(path_from_utf8(listed), bad);
    EXPECT_EQ(display_name(listed), "bad\xEF\xBF\xBD");
    EXPECT_EQ(display_name(listed + "/x\\" + listed), "bad\xEF\xBF\xBD/x\\bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvane
