/*
 * Gives random access to a regular file through one owned descriptor. Reads name their own offset
 * and leave the descriptor's position alone, so they do not depend on each other's order.
 */
#include "platform/input_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.h"
#include "platform/fs.h"
#include "platform/posix/regular_file.h"

namespace corvane {

InputFile InputFile::open(const std::filesystem::path& path) {
    struct stat st {};
    return InputFile(open_regular_file(path, st));
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

InputFile::~InputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// Asked anew at each call, so a file that grows or shrinks shows its current size.
std::uint64_t InputFile::size() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) throw last_io_error();
    return static_cast<std::uint64_t>(st.st_size);
}

void InputFile::read_exact(std::uint64_t offset, char* buffer, std::size_t n) const {
    while (n > 0) {
        const ssize_t got = ::pread(static_cast<int>(handle_), buffer, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw last_io_error();
        }
        if (got == 0) fail("unexpected end of file");
        // After 4 of 10 bytes at offset 100, the next read asks for 6 at 104.
        buffer += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
}

}  // namespace corvane
