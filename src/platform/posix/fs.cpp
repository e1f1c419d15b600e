/*
 * Implements file reading, writing, copying, listing and removal on POSIX calls. Reads and copies
 * get their source from open_regular_file, which checks the opened descriptor, and FileDescriptor
 * owns each descriptor until it is closed or handed on. Flushed writes follow one order: write
 * everything, fsync, then a checked close, so a late error still reaches the caller. Failures are
 * mostly thrown from errno, which must be read before another call changes it.
 */
#include "platform/fs.h"
#include "platform/posix/regular_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/os.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every path out of a function.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // A copy would close the same number twice, possibly hitting an unrelated file opened in
    // between.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and reports a failure (a late write error can surface here).
    void close_checked() {
        int fd = fd_;
        // Cleared before the close, so that the destructor does not close the number again when
        // this throws.
        fd_ = -1;
        if (::close(fd) != 0) throw last_io_error();
    }

private:
    int fd_;
};

// `mode` matters only when `flags` contains O_CREAT. An open interrupted by a signal is tried
// again.
int open_or_throw(const fs::path& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw last_io_error();
    return fd;
}

void flush_or_throw(int fd) {
    if (::fsync(fd) != 0) throw last_io_error();
}

}  // namespace

int open_regular_file(const fs::path& path, struct stat& st) {
    // The guard closes the descriptor if a check below throws. O_NONBLOCK keeps the open of a FIFO
    // from waiting for a writer.
    FileDescriptor fd(open_or_throw(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    // Asks the descriptor, not the path, so the answer holds for the very file opened even if the
    // name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) throw last_io_error();
    if (S_ISDIR(st.st_mode)) throw io_error(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) fail("not a regular file");
    return fd.release();
}

namespace {

void write_all(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw last_io_error();
        }
        // A write may take only part: of 10 bytes with 4 accepted, the next round starts at byte 4
        // with 6 left.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Copies at most `size` bytes from `in` to `out`, both at their current
// offsets: inside the kernel where the file systems allow it, else through a
// buffer. Every short count is continued and every failure reported with its
// own error (a full disk is ENOSPC, not a generic I/O error).
void copy_contents(int in, int out, std::uint64_t size) {
    bool in_kernel = true;
    std::vector<char> buffer;
    while (size > 0) {
        // At most 1 GiB per call: a size of 2.5 GiB takes at least three rounds.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 30));
        ssize_t n;
        if (in_kernel) {
            // Null offsets make the call use and advance the descriptors' own positions, so the
            // buffered way can take over at the right byte after a partial copy.
            n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                // These errors mean the kernel cannot copy between this pair of files. Nothing was
                // moved in this round, so `size` stays as it is and the loop repeats with read and
                // write.
                in_kernel = false;
                continue;
            }
        } else {
            // Allocated only once the fallback is needed; each read then brings at most 1 MiB.
            if (buffer.empty()) buffer.resize(1 << 20);
            n = ::read(in, buffer.data(), std::min(want, buffer.size()));
            if (n > 0) write_all(out, buffer.data(), static_cast<std::size_t>(n));
        }
        // Covers both ways of copying: `n` comes from copy_file_range or read, while write_all
        // throws its own errors.
        if (n < 0) {
            if (errno == EINTR) continue;
            throw last_io_error();
        }
        if (n == 0) return;  // the file became shorter
        size -= static_cast<std::uint64_t>(n);
    }
}

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISLNK(mode)) return FileKind::symlink;
    return FileKind::other;
}

}  // namespace

Error os::system_error(int code) {
    // A full disk gets its own kind, so callers can tell it apart without comparing errno values.
    return coded_error(std::generic_category().message(code), code,
                       code == ENOSPC ? ErrorKind::disk_full : ErrorKind::none);
}

int os::last_error_code() { return errno; }

FileKind file_kind(const fs::path& path, bool follow_links) {
    struct stat st {};
    int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) throw last_io_error();
    return kind_of(st.st_mode);
}

// Any failure gives nullopt, not just a missing entry: a folder that may not be searched looks the
// same.
std::optional<FileKind> try_file_kind(const fs::path& path, bool follow_links) {
    struct stat st {};
    int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::nullopt;
    return kind_of(st.st_mode);
}

// Follows links, so a link whose target is missing counts as not existing.
bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> list_directory(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) throw last_io_error();
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // must be zero before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            // Kept before closedir can change it.
            int err = errno;
            ::closedir(dir);
            if (err != 0) throw io_error(std::error_code(err, std::generic_category()));
            return names;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
}

std::string read_file(const fs::path& path) {
    struct stat st {};
    FileDescriptor fd(open_regular_file(path, st));
    // At most the size it had when opened: a growing file cannot make the read unbounded.
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw last_io_error();
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Drops the zero filling left over when the file shrank: 100 bytes expected and 60 read gives
    // a string of 60.
    out.resize(got);
    return out;
}

std::FILE* open_file_for_reading(const fs::path& path) {
    struct stat st {};
    FileDescriptor fd(open_regular_file(path, st));
    std::FILE* file = ::fdopen(fd.get(), "rb");
    if (file == nullptr) throw last_io_error();
    // Given up only after fdopen succeeded: from here fclose on the stream closes the descriptor,
    // while on failure the guard still does.
    fd.release();
    return file;
}

void write_file_flushed(const fs::path& path, std::string_view bytes) {
    FileDescriptor fd(open_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    write_all(fd.get(), bytes.data(), bytes.size());
    // Makes the contents durable, but not a newly created name; that needs flush_folder on the
    // parent.
    flush_or_throw(fd.get());
    fd.close_checked();
}

void make_directories(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw io_error(ec);
}

void remove_entry(const fs::path& path) {
    std::error_code ec;
    // A missing entry is no error here, and a folder is removed only when empty.
    fs::remove(path, ec);
    if (ec) throw io_error(ec);
}

void remove_tree(const fs::path& path) {
    std::error_code ec;
    // Links inside the tree are removed themselves, not followed, and a missing path succeeds.
    fs::remove_all(path, ec);
    if (ec) throw io_error(ec);
}

void copy_file_flushed(const fs::path& from, const fs::path& to) {
    struct stat st {};
    FileDescriptor in(open_regular_file(from, st));
    // O_EXCL refuses an existing target, even a dangling link. Until fchmod the copy is open to
    // its owner alone.
    FileDescriptor out(open_or_throw(to, O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR));
    // The source's permission bits exactly, whatever the file mode mask.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) throw last_io_error();
    copy_contents(in.get(), out.get(), static_cast<std::uint64_t>(st.st_size));
    flush_or_throw(out.get());
    out.close_checked();
}

}  // namespace corvane
