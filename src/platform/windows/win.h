#pragma once
// Helpers shared by the Windows sources of the platform layer: wide names,
// error texts and handles. Included only by src/platform/**/windows/*.cpp.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/fs.h"

namespace corvane::win {

// The wide name of a path for a system call: every "/" becomes "\", which
// an extended-length path ("\\?\...") requires.
std::wstring wide(const std::filesystem::path& path);

// UTF-16 and UTF-8. A name of the system may hold an unpaired surrogate,
// which UTF-8 cannot encode: `to_utf8` replaces it with U+FFFD,
// `to_utf8_strict` returns false for it, and `to_name_text` writes it in the
// three-byte form that UTF-8 would give it if it were a character (so the
// text is not valid UTF-8, as a Linux name with such bytes is not).
// `from_utf8` turns that form back into the unit, and any other invalid
// sequence into U+FFFD: from_utf8(to_name_text(name)) == name.
std::wstring from_utf8(std::string_view text);
std::string to_utf8(std::wstring_view text);
bool to_utf8_strict(std::wstring_view text, std::string& out);
std::string to_name_text(std::wstring_view text);

// "<system text> (os error <code>)", the system text being FormatMessageW's
// without its trailing line break. A full disk (ERROR_DISK_FULL, or
// ERROR_HANDLE_DISK_FULL for a write past its end) has the kind
// ErrorKind::disk_full.
Error error(DWORD code);
// The same for GetLastError().
Error last_error();
[[noreturn]] inline void fail_last() { throw last_error(); }

// Closes a handle on every path out of a function.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) ::CloseHandle(h_);
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    // Closes now and reports a failure.
    void close_checked() {
        HANDLE h = release();
        if (!::CloseHandle(h)) fail_last();
    }

private:
    HANDLE h_;
};

// The kind of an entry from its file attributes and, when the reparse-point
// attribute is set, its reparse tag: a name surrogate (symbolic link,
// junction) is a link, any other reparse point is none of the usual kinds.
FileKind kind_from_attributes(DWORD attributes, DWORD reparse_tag);

// Sharing that lets other processes read, write, rename and delete.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW that throws the system's error.
HANDLE open(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0);

// Opens an existing file for reading with the ordinary sharing and refuses
// anything but a file on disk with "not a regular file" (a folder cannot be
// opened this way: the system refuses it with "access denied"). Opening
// never waits.
HANDLE open_file_on_disk(const std::filesystem::path& path);

}  // namespace corvane::win
