/*
 * Mounts a tmpfs of limited size and fills it until not one more byte fits. A refused mount is
 * kept as a reason, not thrown, so the caller can decide what to do.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::test_support {

SmallDisk::SmallDisk(std::size_t bytes) : path_(dir_ / "disk") {
    std::filesystem::create_directory(path_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        reason_ = std::string("cannot mount a tmpfs for the full-disk test: ") + std::strerror(errno);
    }
}

SmallDisk::~SmallDisk() {
    // A lazy unmount succeeds even while a file on the disk is open, and it runs before dir_ is
    // destroyed.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

void SmallDisk::fill(const std::filesystem::path& file) const {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string());
    const std::vector<char> block(4096, 'x');
    std::size_t size = block.size();
    while (size > 0) {
        if (::write(fd, block.data(), size) < 0) {
            if (errno != ENOSPC) break;
            // A full block no longer fits but a smaller one may: 4096, 2048, down to 1, then 0
            // ends the loop.
            size /= 2;
        }
    }
    ::close(fd);
}

}  // namespace corvane::test_support
