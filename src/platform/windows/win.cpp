#include "platform/windows/win.h"

#include <fmt/format.h>

namespace corvane::win {

std::wstring wide(const std::filesystem::path& path) {
    std::wstring name = path.native();
    for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
    return name;
}

std::wstring from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

namespace {

bool convert(std::wstring_view text, DWORD flags, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    const int size = ::WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr,
                                           0, nullptr, nullptr);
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

Error error(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    if (text.empty()) text = L"Unknown error";
    return Error(fmt::format("{} (os error {})", to_utf8(text), code));
}

Error last_error() { return error(::GetLastError()); }

HANDLE open(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    HANDLE h = ::CreateFileW(wide(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail_last();
    return h;
}

}  // namespace corvane::win
