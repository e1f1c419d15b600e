#include "platform/durable.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "platform/fs.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_errno(int error_number) {
    throw io_error(std::error_code(error_number, std::generic_category()));
}

std::mutex hook_mutex;
FaultHook& hook_slot() {
    static FaultHook hook;
    return hook;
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

void make_directories_durable(const fs::path& path) {
    // The folders that are missing now, innermost first.
    std::vector<fs::path> missing;
    fs::path folder = path.has_filename() ? path : path.parent_path();
    while (!folder.empty()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) break;
        missing.push_back(folder);
        if (!folder.has_relative_path()) break;
        folder = folder.parent_path();
    }
    make_directories(path);
    // Outermost first: each new name is durable before the one inside it.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) flush_folder(folder_of(*it));
}

fs::path canonical_path(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) fail_errno(errno);
    fs::path result(resolved);
    std::free(resolved);
    return result;
}

void rename_folder(const fs::path& from, const fs::path& to) {
    fault_point(fmt::format("rename {} -> {}", display_path(from), display_path(to)));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        fail_errno(errno);
    // The folder has its new name now, whatever the flushes do: a failed flush
    // is reported apart so that callers do not mistake it for a failed rename.
    // Both folders are flushed even when the first flush fails.
    const auto flush = [](const fs::path& folder) {
        fault_point(fmt::format("flush {}", display_path(folder)));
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

void replace_file(const fs::path& from, const fs::path& to) {
    fault_point(fmt::format("replace {} -> {}", display_path(from), display_path(to)));
    if (::rename(from.c_str(), to.c_str()) != 0) fail_errno(errno);
    flush_folder(folder_of(to));
}

void write_file_atomic(const fs::path& path, const std::function<std::string()>& make_text) {
    // A path has a parent unless it is empty or a bare root; the parent of a
    // plain file name is the current folder.
    if (!path.has_relative_path()) fail("missing parent");
    const fs::path parent = path.parent_path();
    if (!parent.empty()) make_directories_durable(parent);

    fs::path temp = path;
    temp.replace_extension("tmp");

    std::string text;
    try {
        text = make_text();
    } catch (const Error&) {
        fault_point(fmt::format("write {}", display_path(temp)));
        write_file_flushed(temp, {});
        throw;
    }
    fault_point(fmt::format("write {}", display_path(temp)));
    write_file_flushed(temp, text);
    try {
        replace_file(temp, path);
    } catch (const Error& e) {
        // A full disk stays a full disk for the callers that tell it apart.
        throw Error(fmt::format("atomic rename failed: {}", e.full_text()), e.kind());
    }
}

LockFile LockFile::acquire(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fail_errno(errno);
    // Non-blocking: a second holder must fail now, not wait for the first.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close_fd(fd);
        if (err == EWOULDBLOCK) throw LockHeld(io_error(std::error_code(err, std::generic_category())));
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

LockFile::LockFile(LockFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close_fd(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

LockFile::~LockFile() {
    if (fd_ >= 0) close_fd(fd_);
}

std::int64_t unix_time_millis() {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) fail_errno(errno);
    if (ts.tv_sec < 0) fail("system time before the Unix epoch");
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

void set_fault_hook(FaultHook hook) {
    std::lock_guard lock(hook_mutex);
    hook_slot() = std::move(hook);
}

void fault_point(std::string_view point) {
    FaultHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = hook_slot();
    }
    if (hook) hook(point);
}

}  // namespace corvane
