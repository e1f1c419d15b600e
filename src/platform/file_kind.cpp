#include "platform/fs.h"

namespace corvane {

namespace {

constexpr std::uint32_t attribute_directory = 0x10;
constexpr std::uint32_t attribute_reparse_point = 0x400;
// The tag bit that marks a reparse point standing for another name.
constexpr std::uint32_t tag_name_surrogate = 0x20000000;

}  // namespace

FileKind kind_from_windows_attributes(std::uint32_t attributes, std::uint32_t reparse_tag) {
    if (attributes & attribute_reparse_point)
        return (reparse_tag & tag_name_surrogate) ? FileKind::symlink : FileKind::reparse_point;
    if (attributes & attribute_directory) return FileKind::directory;
    return FileKind::regular;
}

}  // namespace corvane
