// The kind of an entry as Windows describes it, for tags that a test cannot
// make on the disk under Wine.
#include "platform/windows/win.h"

#include <gtest/gtest.h>

#include "platform/fs.h"

namespace corvane {
namespace {

TEST(FileKind, AttributesDecideLinksAndReparsePoints) {
    constexpr DWORD directory = 0x10, archive = 0x20, reparse = 0x400;
    constexpr DWORD symlink_tag = 0xA000000C, junction_tag = 0xA0000003;
    constexpr DWORD dedup_tag = 0x80000013, cloud_tag = 0x9000001A;
    const struct {
        DWORD attributes, tag;
        FileKind kind;
    } cases[] = {
        {archive, 0, FileKind::regular},
        {directory, 0, FileKind::directory},
        {archive, symlink_tag, FileKind::regular},  // a tag without the attribute means nothing
        {archive | reparse, symlink_tag, FileKind::symlink},
        {directory | reparse, symlink_tag, FileKind::symlink},
        {directory | reparse, junction_tag, FileKind::symlink},
        {archive | reparse, dedup_tag, FileKind::reparse_point},
        {directory | reparse, cloud_tag, FileKind::reparse_point},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::kind_from_attributes(c.attributes, c.tag), c.kind) << std::hex << c.attributes << " " << c.tag;
}

}  // namespace
}  // namespace corvane
