#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every path out of a function.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports a failure (a late write error can surface here).
    void close_checked() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw last_io_error();
    }

private:
    int fd_;
};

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

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISLNK(mode)) return FileKind::symlink;
    return FileKind::other;
}

}  // namespace

Error io_error(const std::error_code& ec) {
    return Error(fmt::format("{} (os error {})", ec.message(), ec.value()));
}

Error last_io_error() { return io_error(std::error_code(errno, std::generic_category())); }

FileKind file_kind(const fs::path& path, bool follow_links) {
    struct stat st {};
    int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) throw last_io_error();
    return kind_of(st.st_mode);
}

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
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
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
    FileDescriptor fd(open_or_throw(path, O_RDONLY));
    struct stat st {};
    std::string out;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw last_io_error();
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

void write_file_flushed(const fs::path& path, std::string_view bytes) {
    FileDescriptor fd(open_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw last_io_error();
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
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
    fs::remove(path, ec);
    if (ec) throw io_error(ec);
}

void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) throw io_error(ec);
}

bool is_disk_full(const Error& error) {
    const std::string full = io_error(std::make_error_code(std::errc::no_space_on_device)).message();
    for (const Error* e = &error; e != nullptr; e = e->cause()) {
        if (e->message().ends_with(full)) return true;
    }
    return false;
}

void copy_file_flushed(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) throw io_error(ec);
    FileDescriptor fd(open_or_throw(to, O_RDONLY));
    flush_or_throw(fd.get());
    fd.close_checked();
}

}  // namespace corvane
