#include "platform/thread.h"

#include "platform/windows/win.h"

namespace corvane {

void set_current_thread_name(const char* name) {
    // Looked up at run time: older systems lack the call, and the compiler's
    // headers may not declare it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(::GetCurrentThread(), win::from_utf8(name).c_str());
}

}  // namespace corvane
