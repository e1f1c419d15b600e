#include "platform/desktop/folder_dialog.h"

#include "platform/windows/win.h"

#include <objbase.h>
#include <shobjidl.h>

namespace corvane {

namespace {

// Releases a COM interface on every path out of a function.
template <typename T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

}  // namespace

std::optional<std::filesystem::path> pick_folder() {
    // The dialog needs COM on this thread in a single-threaded apartment; a
    // thread that already has COM keeps its own setting.
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    struct Uninit {
        bool active;
        ~Uninit() {
            if (active) ::CoUninitialize();
        }
    } uninit{SUCCEEDED(init)};

    Released<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog.p))))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog.p->GetOptions(&options)) ||
        FAILED(dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM)))
        return std::nullopt;
    // Cancelled, or the dialog could not be shown.
    if (FAILED(dialog.p->Show(nullptr))) return std::nullopt;
    Released<IShellItem> item;
    if (FAILED(dialog.p->GetResult(&item.p))) return std::nullopt;
    PWSTR name = nullptr;
    if (FAILED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr) return std::nullopt;
    std::filesystem::path chosen(name);
    ::CoTaskMemFree(name);
    return chosen;
}

}  // namespace corvane
