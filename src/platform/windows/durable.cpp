#include "platform/durable.h"

#include <fmt/format.h>

#include "core/error.h"
#include "platform/fs.h"
#include "platform/path_text.h"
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

void rename_folder(const fs::path& from, const fs::path& to, const FaultHook& fault) {
    fault_point(fault, fmt::format("rename {} -> {}", display_path(from), display_path(to)));
    // No replace flag: an existing `to`, even an empty folder, makes it fail.
    if (!::MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) win::fail_last();
}

void replace_file(const fs::path& from, const fs::path& to, const FaultHook& fault) {
    fault_point(fault, fmt::format("replace {} -> {}", display_path(from), display_path(to)));
    if (!::MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        win::fail_last();
}

namespace {

// Takes the lock file: created if missing with the ordinary sharing and closed
// at once, then opened again with no sharing at all and kept. Empty while
// another holder has it open (a sharing violation); other failures throw.
std::optional<HANDLE> open_lock(const fs::path& path) {
    const std::wstring name = win::wide(path);
    for (const DWORD share : {win::share_all, DWORD{0}}) {
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_SHARING_VIOLATION) return std::nullopt;
            win::fail_last();
        }
        if (share == 0) return h;
        ::CloseHandle(h);
    }
    return std::nullopt;  // not reached
}

}  // namespace

LockFile LockFile::acquire(const fs::path& path) {
    const std::optional<HANDLE> h = open_lock(path);
    if (!h) throw win::error(ERROR_SHARING_VIOLATION).with_kind(ErrorKind::lock_held);
    return LockFile(reinterpret_cast<std::intptr_t>(*h));
}

std::optional<LockFile> LockFile::try_acquire(const fs::path& path) {
    const std::optional<HANDLE> h = open_lock(path);
    if (!h) return std::nullopt;
    return LockFile(reinterpret_cast<std::intptr_t>(*h));
}

LockFile::LockFile(LockFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

LockFile::~LockFile() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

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
