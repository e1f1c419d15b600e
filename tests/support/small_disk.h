#pragma once
// A small file system of its own for tests of a full disk: on Linux a tmpfs
// of a fixed size mounted on a fresh temporary folder, unmounted again at the
// end; on Windows never mounted.
#include <cstddef>
#include <filesystem>
#include <string>

#include "support/world_builder.h"

namespace corvane::test_support {

class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes);
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk();

    // Mounting needs root (on Windows it is never done); where it is refused,
    // false, and reason() says why.
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Writes `file` until the disk is full, leaving no room at all.
    void fill(const std::filesystem::path& file) const;
    // `bytes` bytes that do not compress, the same for the same length.
    static std::string ballast(std::size_t bytes);

private:
    TempDir dir_;
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace corvane::test_support
