/*
 * Reads a disk file at caller-chosen offsets through one Windows handle, kept as an integer in
 * which -1 means none. Opening obtains the handle, a move hands it over, and the destructor closes
 * whatever is still held.
 */
#include "platform/input_file.h"

#include "core/error.h"
#include "platform/windows/win.h"

namespace corvane {

namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

InputFile InputFile::open(const std::filesystem::path& path) {
    return InputFile(reinterpret_cast<std::intptr_t>(win::open_file_on_disk(path)));
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

InputFile::~InputFile() {
    if (handle_ != -1) ::CloseHandle(handle_of(handle_));
}

std::uint64_t InputFile::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(handle_), &size)) win::fail_last();
    return static_cast<std::uint64_t>(size.QuadPart);
}

void InputFile::read_exact(std::uint64_t offset, char* buffer, std::size_t n) const {
    while (n > 0) {
        // Each read carries its own offset, split into two 32-bit halves, so it does not depend on
        // where an earlier read stopped.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(handle_of(handle_), buffer, chunk, &got, &at)) {
            // With an explicit offset, a read that starts at the end fails with this code instead
            // of returning zero bytes.
            if (::GetLastError() == ERROR_HANDLE_EOF) fail("unexpected end of file");
            win::fail_last();
        }
        if (got == 0) fail("unexpected end of file");
        buffer += got;
        offset += got;
        n -= got;
    }
}

}  // namespace corvane
