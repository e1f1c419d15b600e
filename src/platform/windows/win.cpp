/*
 * Holds the Windows helpers for text, errors and handles. Text conversion runs in both directions
 * between UTF-16 and UTF-8, with a three-byte form that carries unpaired surrogates through
 * unchanged. Failed system calls become Error values built from the thread's last error code, and
 * the open functions throw these instead of returning an invalid handle.
 */
#include "platform/windows/win.h"

#include "platform/os.h"

namespace corvane::win {

std::wstring wide(const std::filesystem::path& path) {
    std::wstring name = path.native();
    for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
    return name;
}

namespace {

bool is_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends UTF-8 text without surrogate forms; an invalid sequence becomes U+FFFD.
void append_wide(std::wstring& out, std::string_view text) {
    if (text.empty()) return;
    // The first call only measures; the second writes into the space added at the end of the
    // output.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data() + at, size);
}

}  // namespace

std::wstring from_utf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t start = 0;
    // Valid UTF-8 never has A0..BF after ED, so this search cannot hit an ordinary character. Text
    // between matches is converted in one piece when the next match, or the end, is reached.
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        const auto b2 = static_cast<unsigned char>(text[i + 2]);
        // ED A0..BF 80..BF: the three-byte form of a surrogate.
        if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || b2 < 0x80 || b2 > 0xBF) continue;
        append_wide(out, text.substr(start, i - start));
        // ED A0 80 gives 0xD000 | 0x20 << 6 | 0 = 0xD800, the first high surrogate.
        out += static_cast<wchar_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
        // Now at the last byte of the form; the loop's own increment steps past it, and start is
        // set to the same place.
        i += 2;
        start = i + 1;
    }
    append_wide(out, text.substr(start));
    return out;
}

namespace {

bool convert(std::wstring_view text, DWORD flags, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    const int size = ::WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr,
                                           0, nullptr, nullptr);
    // With WC_ERR_INVALID_CHARS an unpaired surrogate makes the measuring call return 0, so the
    // result is false and the output stays empty. With flags 0 it becomes U+FFFD instead.
    if (size <= 0) return false;
    out.resize(static_cast<std::size_t>(size));
    ::WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return true;
}

}  // namespace

std::string to_utf8(std::wstring_view text) {
    std::string out;
    convert(text, 0, out);
    return out;
}

bool to_utf8_strict(std::wstring_view text, std::string& out) { return convert(text, WC_ERR_INVALID_CHARS, out); }

// Copies runs of well-formed text through convert and writes each unpaired surrogate by hand,
// because convert would replace it.
std::string to_name_text(std::wstring_view text) {
    std::string out, part;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (!is_surrogate(c)) continue;
        // A high surrogate as the last unit, or one without a low surrogate after it, falls
        // through and is treated as unpaired.
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            ++i;  // a pair: one character
            continue;
        }
        convert(text.substr(start, i - start), 0, part);
        out += part;
        // 0xD800 becomes ED A0 80: the top four bits, then two groups of six.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
        start = i + 1;
    }
    convert(text.substr(start), 0, part);
    return out + part;
}

Error error(DWORD code) {
    // The system allocates this buffer, so it must be freed with LocalFree once the text is
    // copied.
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    if (text.empty()) text = L"Unknown error";
    const bool full = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
    return os::coded_error(to_utf8(text), code, full ? ErrorKind::disk_full : ErrorKind::none);
}

// Call this straight after the failing call, since a later system call may overwrite the code.
Error last_error() { return error(::GetLastError()); }

FileKind kind_from_attributes(DWORD attributes, DWORD reparse_tag) {
    // Tested before the directory attribute because a junction carries both and must count as a
    // link.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return IsReparseTagNameSurrogate(reparse_tag) ? FileKind::symlink : FileKind::reparse_point;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::directory;
    return FileKind::regular;
}

HANDLE open(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    HANDLE h = ::CreateFileW(wide(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null.
    if (h == INVALID_HANDLE_VALUE) fail_last();
    return h;
}

HANDLE open_file_on_disk(const std::filesystem::path& path) {
    // The guard closes the handle if the type check throws; release then passes ownership to the
    // caller.
    Handle h(open(path, GENERIC_READ, share_all, OPEN_EXISTING));
    // Pipes and consoles can be opened by name too, but have another file type.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) fail("not a regular file");
    return h.release();
}

}  // namespace corvane::win
