#include "platform/durable.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/error.h"
#include "platform/path_text.h"
#include "platform/fs.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_errno(int error_number) {
    throw io_error(std::error_code(error_number, std::generic_category()));
}

// The folder that holds `path`'s entry.
fs::path folder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// close() is not retried: on Linux the descriptor is gone either way.
int close_fd(int fd) { return ::close(fd); }

}  // namespace

void flush_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail_errno(errno);
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) fail_errno(err);
}

fs::path canonical_path(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) fail_errno(errno);
    fs::path result(resolved);
    std::free(resolved);
    return result;
}

void rename_folder(const fs::path& from, const fs::path& to, const FaultHook& fault) {
    fault_point(fault, fmt::format("rename {} -> {}", display_path(from), display_path(to)));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        fail_errno(errno);
    // The folder has its new name now, whatever the flushes do: a failed flush
    // is reported apart so that callers do not mistake it for a failed rename.
    // Both folders are flushed even when the first flush fails.
    const auto flush = [&fault](const fs::path& folder) {
        fault_point(fault, fmt::format("flush {}", display_path(folder)));
        flush_folder(folder);
    };
    const fs::path new_parent = folder_of(to), old_parent = folder_of(from);
    try {
        flush(new_parent);
    } catch (const Error& e) {
        if (old_parent != new_parent) {
            try {
                flush(old_parent);
            } catch (const Error&) {
                // The first failure is the one reported.
            }
        }
        throw e.with_kind(ErrorKind::rename_not_flushed);
    }
    if (old_parent != new_parent) {
        try {
            flush(old_parent);
        } catch (const Error& e) {
            throw e.with_kind(ErrorKind::rename_not_flushed);
        }
    }
}

void replace_file(const fs::path& from, const fs::path& to, const FaultHook& fault) {
    fault_point(fault, fmt::format("replace {} -> {}", display_path(from), display_path(to)));
    if (::rename(from.c_str(), to.c_str()) != 0) fail_errno(errno);
    flush_folder(folder_of(to));
}

LockFile LockFile::acquire(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fail_errno(errno);
    // Non-blocking: a second holder must fail now, not wait for the first.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close_fd(fd);
        if (err == EWOULDBLOCK)
            throw io_error(std::error_code(err, std::generic_category())).with_kind(ErrorKind::lock_held);
        fail_errno(err);
    }
    return LockFile(fd);
}

std::optional<LockFile> LockFile::try_acquire(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fail_errno(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close_fd(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        fail_errno(err);
    }
    return LockFile(fd);
}

LockFile::LockFile(LockFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) close_fd(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

LockFile::~LockFile() {
    if (handle_ >= 0) close_fd(static_cast<int>(handle_));
}

std::int64_t unix_time_millis() {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) fail_errno(errno);
    if (ts.tv_sec < 0) fail("system time before the Unix epoch");
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace corvane
