#include "support/small_disk.h"

#include <stdexcept>

namespace corvane::test_support {

// A small file system of its own would be a virtual disk, which only an
// administrator may attach (and Wine has none): the full-disk tests do not
// run here.
SmallDisk::SmallDisk(std::size_t) : path_(dir_ / "disk") {
    reason_ = "a small disk of its own cannot be made for the full-disk test on Windows";
}

SmallDisk::~SmallDisk() = default;

void SmallDisk::fill(const std::filesystem::path&) const { throw std::logic_error("no small disk on Windows"); }

}  // namespace corvane::test_support
