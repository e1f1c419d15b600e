/*
 * Lists running processes from a system snapshot and finds the path of the current executable.
 */
#include "platform/process.h"

#include "platform/windows/win.h"

#include <tlhelp32.h>

namespace corvane {

std::vector<std::string> process_names() {
    // Each process's executable file name, extension included ("game.exe").
    std::vector<std::string> names;
    win::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // A failed snapshot gives an empty list, not an error.
    if (!snapshot.valid()) return names;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set first.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        names.push_back(win::to_utf8(entry.szExeFile));
    return names;
}

std::filesystem::path current_executable_path() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) win::fail_last();
        // A cut-short name returns the full buffer size: 260 of 260 means retry with 520, while
        // 259 is complete.
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);  // cut short: try a larger buffer
    }
}

}  // namespace corvane
