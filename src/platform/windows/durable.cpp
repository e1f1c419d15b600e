#include "platform/durable.h"

#include "core/error.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/windows/win.h"

namespace corvane {

namespace fs = std::filesystem;

void flush_folder(const fs::path&) {
    // Windows cannot flush a folder's entries; the renames and moves that
    // change them are written through instead.
}

fs::path canonical_path(const fs::path& path) {
    win::Handle h(win::open(path, FILE_READ_ATTRIBUTES, win::share_all, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h.get(), name.data(), static_cast<DWORD>(name.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) win::fail_last();
        if (n < name.size()) {
            name.resize(n);
            return fs::path(name);
        }
        name.resize(n);  // n is the size needed, terminator included
    }
}

namespace os {

const bool renames_need_folder_flush = false;

void rename_folder(const fs::path& from, const fs::path& to) {
    // No replace flag: an existing `to`, even an empty folder, makes it fail.
    if (!::MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) win::fail_last();
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        win::fail_last();
}

// The lock file is created if missing with the ordinary sharing and closed at
// once, then opened again with no sharing at all and kept. Another holder
// having it open shows as a sharing violation.
std::optional<std::intptr_t> try_lock(const fs::path& path) {
    const std::wstring name = win::wide(path);
    for (const DWORD share : {win::share_all, DWORD{0}}) {
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_SHARING_VIOLATION) return std::nullopt;
            win::fail_last();
        }
        if (share == 0) return reinterpret_cast<std::intptr_t>(h);
        ::CloseHandle(h);
    }
    return std::nullopt;  // not reached
}

void unlock(std::intptr_t handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

Error lock_held_error() { return win::error(ERROR_SHARING_VIOLATION); }

}  // namespace os

std::int64_t unix_time_millis() {
    FILETIME ft{};
    ::GetSystemTimePreciseAsFileTime(&ft);
    // 100-nanosecond intervals since 1601-01-01.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr std::uint64_t epoch_ticks = 116444736000000000ULL;
    if (ticks < epoch_ticks) fail("system time before the Unix epoch");
    return static_cast<std::int64_t>((ticks - epoch_ticks) / 10000);
}

std::uint64_t current_process_id() { return ::GetCurrentProcessId(); }

}  // namespace corvane
