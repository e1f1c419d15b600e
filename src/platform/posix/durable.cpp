/*
 * Puts renames, locks and folder changes on POSIX calls and turns their errno values into thrown
 * errors. A rename here lasts through a crash once flush_folder has run on the folder holding the
 * entry. The lock lives as long as the descriptor that try_lock returns.
 */
#include "platform/durable.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "core/error.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_errno(int error_number) {
    throw io_error(std::error_code(error_number, std::generic_category()));
}

// close() is not retried: on Linux the descriptor is gone either way.
int close_fd(int fd) { return ::close(fd); }

}  // namespace

void flush_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail_errno(errno);
    int rc = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (rc != 0) fail_errno(err);
}

fs::path canonical_path(const fs::path& path) {
    // With a null buffer realpath allocates the result, which must go back through free. Every
    // component has to exist, or it fails.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) fail_errno(errno);
    fs::path result(resolved);
    std::free(resolved);
    return result;
}

namespace os {

const bool renames_need_folder_flush = true;

void rename_folder(const fs::path& from, const fs::path& to) {
    // Plain rename would silently replace an empty folder at `to`; RENAME_NOREPLACE makes any
    // existing entry an error.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) fail_errno(errno);
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail_errno(errno);
}

std::optional<std::intptr_t> try_lock(const fs::path& path) {
    // No O_TRUNC, so a lock file that already exists keeps its contents.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fail_errno(errno);
    // Non-blocking: a second holder must fail now, not wait for the first.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close_fd(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        fail_errno(err);
    }
    // The descriptor is the lock: closing it in unlock releases it, and the file itself stays
    // behind.
    return fd;
}

void unlock(std::intptr_t handle) { close_fd(static_cast<int>(handle)); }

Error lock_held_error() { return system_error(EWOULDBLOCK); }

}  // namespace os

std::int64_t unix_time_millis() {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) fail_errno(errno);
    if (ts.tv_sec < 0) fail("system time before the Unix epoch");
    // Whole milliseconds, rounded down: 1 s and 999999999 ns give 1000 + 999 = 1999.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace corvane
