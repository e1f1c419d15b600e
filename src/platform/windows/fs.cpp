#include "platform/fs.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <optional>


#include "platform/os.h"
#include "platform/path_text.h"
#include "platform/windows/win.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

struct EntryInfo {
    DWORD attributes = 0;
    DWORD reparse_tag = 0;
};

// Attributes and reparse tag of the entry itself, or of what it leads to.
EntryInfo entry_info(const fs::path& path, bool follow_links) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // lets a folder be opened
    if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    win::Handle h(win::open(path, FILE_READ_ATTRIBUTES, win::share_all, OPEN_EXISTING, flags));
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &info, sizeof info)) win::fail_last();
    return {info.FileAttributes, info.ReparseTag};
}

// Writes all bytes to an open file.
void write_all(HANDLE h, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, p, chunk, &written, nullptr)) win::fail_last();
        p += written;
        left -= written;
    }
}

// The length of the part of a wide name that names a root and is never
// created: "C:\", "\\?\C:\", "\\server\share\", "\\?\UNC\server\share\", "\".
std::size_t root_length(const std::wstring& name) {
    auto after_components = [&](std::size_t from, int count) {
        std::size_t i = from;
        for (int n = 0; n < count && i < name.size(); ++n) {
            std::size_t end = name.find(L'\\', i);
            if (end == std::wstring::npos) return name.size();
            i = end + 1;
        }
        return i;
    };
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return after_components(8, 2);
    if (name.rfind(L"\\\\?\\", 0) == 0 || name.rfind(L"\\\\.\\", 0) == 0) return after_components(4, 1);
    if (name.rfind(L"\\\\", 0) == 0) return after_components(2, 2);
    if (name.size() >= 2 && name[1] == L':') return name.size() >= 3 && name[2] == L'\\' ? 3 : 2;
    if (!name.empty() && name[0] == L'\\') return 1;
    return 0;
}

}  // namespace

Error os::system_error(int code) { return win::error(static_cast<DWORD>(code)); }

int os::last_error_code() { return static_cast<int>(::GetLastError()); }

FileKind file_kind(const fs::path& path, bool follow_links) {
    const EntryInfo info = entry_info(path, follow_links);
    return win::kind_from_attributes(info.attributes, info.reparse_tag);
}

std::optional<FileKind> try_file_kind(const fs::path& path, bool follow_links) {
    try {
        return file_kind(path, follow_links);
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool path_exists(const fs::path& path) {
    try {
        entry_info(path, true);
        return true;
    } catch (const Error&) {
        return false;
    }
}

bool is_file(const fs::path& path) {
    try {
        return !(entry_info(path, true).attributes & FILE_ATTRIBUTE_DIRECTORY);
    } catch (const Error&) {
        return false;
    }
}

std::vector<std::string> list_directory(const fs::path& folder) {
    std::wstring pattern = win::wide(folder);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // A folder without entries reports "not found" for the pattern.
        if (code == ERROR_FILE_NOT_FOUND && file_kind(folder, true) == FileKind::directory) return {};
        // A file given as the folder: say so as the system does for a
        // directory operation on a file.
        if (code == ERROR_INVALID_NAME || code == ERROR_PATH_NOT_FOUND) {
            bool is_regular = false;
            try {
                is_regular = file_kind(folder, true) == FileKind::regular;
            } catch (const Error&) {
            }
            if (is_regular) throw win::error(ERROR_DIRECTORY);
        }
        throw win::error(code);
    }
    std::vector<std::string> names;
    for (;;) {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(win::to_name_text(name));
        if (!::FindNextFileW(find, &data)) {
            const DWORD code = ::GetLastError();
            ::FindClose(find);
            if (code != ERROR_NO_MORE_FILES) throw win::error(code);
            return names;
        }
    }
}

std::string read_file(const fs::path& path) {
    // Only a file on disk is read, and no more of it than its size.
    win::Handle h(win::open_file_on_disk(path));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) win::fail_last();
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    std::string out(static_cast<std::size_t>(size), '\0');
    std::size_t have = 0;
    while (have < out.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - have, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(h.get(), out.data() + have, chunk, &n, nullptr)) win::fail_last();
        if (n == 0) break;  // the file shrank meanwhile
        have += n;
    }
    out.resize(have);
    return out;
}

std::FILE* open_file_for_reading(const fs::path& path) {
    win::Handle h(win::open_file_on_disk(path));
    // The C runtime takes the handle over: closing the stream closes it.
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h.get()), _O_RDONLY | _O_BINARY);
    if (fd == -1) fail("cannot open a stream on the file");
    h.release();
    std::FILE* file = ::_fdopen(fd, "rb");
    if (file == nullptr) {
        ::_close(fd);
        fail("cannot open a stream on the file");
    }
    return file;
}

void write_file_flushed(const fs::path& path, std::string_view bytes) {
    win::Handle h(win::open(path, GENERIC_WRITE, win::share_all, CREATE_ALWAYS));
    write_all(h.get(), bytes);
    if (!::FlushFileBuffers(h.get())) win::fail_last();
    h.close_checked();
}

void make_directories(const fs::path& path) {
    // Made here rather than with std::filesystem, which cannot take
    // extended-length names: each missing folder from the root outwards.
    std::wstring name = win::wide(path);
    while (name.size() > 1 && name.back() == L'\\') name.pop_back();
    const std::size_t root = root_length(name);
    std::size_t pos = root;
    while (pos <= name.size()) {
        std::size_t end = name.find(L'\\', pos);
        if (end == std::wstring::npos) end = name.size();
        if (end > pos) {
            const std::wstring prefix = name.substr(0, end);
            if (!::CreateDirectoryW(prefix.c_str(), nullptr)) {
                const DWORD code = ::GetLastError();
                if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) throw win::error(code);
                // Something is there already: only a folder will do.
                const DWORD attributes = ::GetFileAttributesW(prefix.c_str());
                if (attributes == INVALID_FILE_ATTRIBUTES) throw win::error(code);
                if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw win::error(ERROR_DIRECTORY);
            }
        }
        pos = end + 1;
    }
}

namespace {

// Deletes one entry whose attributes are `attributes`: a folder (or a link to
// one) with RemoveDirectoryW, anything else with DeleteFileW. A read-only
// entry loses that attribute first, as a Linux removal ignores the entry's
// own permissions.
void remove_one(const std::wstring& name, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !::SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        win::fail_last();
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(name.c_str())
                                                                 : ::DeleteFileW(name.c_str());
    if (!removed) win::fail_last();
}

// The attributes of the entry itself (links not followed); none when nothing
// is there.
std::optional<DWORD> own_attributes(const std::wstring& name) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw win::error(code);
}

}  // namespace

void remove_entry(const fs::path& path) {
    const std::wstring name = win::wide(path);
    if (const std::optional<DWORD> attributes = own_attributes(name)) remove_one(name, *attributes);
}

void remove_tree(const fs::path& path) {
    const std::wstring name = win::wide(path);
    const std::optional<DWORD> attributes = own_attributes(name);
    if (!attributes) return;
    // A link or junction is removed itself; only a real folder is entered.
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) && !(*attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        for (const std::string& entry : list_directory(path)) remove_tree(path / path_from_utf8(entry));
    }
    remove_one(name, *attributes);
}

void copy_file_flushed(const fs::path& from, const fs::path& to) {
    // Only a file on disk is copied, refused otherwise as read_file refuses
    // it; it stays open (shared) while the system copies it.
    const win::Handle source(win::open_file_on_disk(from));
    // The system's copy: contents and attributes; refuses an existing target.
    const std::wstring target = win::wide(to);
    if (!::CopyFileW(win::wide(from).c_str(), target.c_str(), TRUE)) win::fail_last();
    // A flush needs write access, which a read-only copy refuses: the
    // attribute is lifted for the flush and put back afterwards.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (read_only && !::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) win::fail_last();
    win::Handle h(win::open(to, GENERIC_WRITE, win::share_all, OPEN_EXISTING));
    if (!::FlushFileBuffers(h.get())) win::fail_last();
    h.close_checked();
    if (read_only && !::SetFileAttributesW(target.c_str(), attributes)) win::fail_last();
}

}  // namespace corvane
