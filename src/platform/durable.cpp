// The parts of the durable file services that are the same on every system:
// the fault point, the change points of renames and moves and the flushes
// after them, atomic file writes, durable folder creation and the lock file,
// built on the bare system calls of platform/os.h.
#include "platform/durable.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/path_text.h"

namespace corvane {

namespace fs = std::filesystem;

fs::path folder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void rename_folder(const fs::path& from, const fs::path& to, const FaultHook& fault) {
    fault_point(fault, fmt::format("rename {} -> {}", display_path(from), display_path(to)));
    os::rename_folder(from, to);
    if (!os::renames_need_folder_flush) return;
    // The folder has its new name now, whatever the flushes do: a failed flush
    // is reported apart so that callers do not mistake it for a failed rename.
    // Both folders are flushed even when the first flush fails.
    const auto flush = [&fault](const fs::path& folder) {
        fault_point(fault, fmt::format("flush {}", display_path(folder)));
        flush_folder(folder);
    };
    const fs::path new_parent = folder_of(to), old_parent = folder_of(from);
    try {
        flush(new_parent);
    } catch (const Error& e) {
        if (old_parent != new_parent) {
            try {
                flush(old_parent);
            } catch (const Error&) {
                // The first failure is the one reported.
            }
        }
        throw e.with_kind(ErrorKind::rename_not_flushed);
    }
    if (old_parent != new_parent) {
        try {
            flush(old_parent);
        } catch (const Error& e) {
            throw e.with_kind(ErrorKind::rename_not_flushed);
        }
    }
}

void replace_file(const fs::path& from, const fs::path& to, const FaultHook& fault) {
    fault_point(fault, fmt::format("replace {} -> {}", display_path(from), display_path(to)));
    os::replace_file(from, to);
    flush_folder(folder_of(to));
}

void make_directories_durable(const fs::path& path) {
    // The folders that are missing now, innermost first.
    std::vector<fs::path> missing;
    fs::path folder = path.has_filename() ? path : path.parent_path();
    while (!folder.empty()) {
        if (path_exists(folder)) break;
        missing.push_back(folder);
        if (!folder.has_relative_path()) break;
        folder = folder.parent_path();
    }
    make_directories(path);
    // Outermost first: each new name is durable before the one inside it.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) flush_folder(folder_of(*it));
}

void write_file_atomic(const fs::path& path, const std::function<std::string()>& make_text,
                       const FaultHook& fault) {
    // A path has a parent unless it is empty or a bare root; the parent of a
    // plain file name is the current folder.
    if (!path.has_relative_path()) fail("missing parent");
    const fs::path parent = path.parent_path();
    if (!parent.empty()) make_directories_durable(parent);

    fs::path temp = path;
    temp.replace_extension("tmp");

    std::string text;
    try {
        text = make_text();
    } catch (const Error&) {
        fault_point(fault, fmt::format("write {}", display_path(temp)));
        write_file_flushed(temp, {});
        throw;
    }
    fault_point(fault, fmt::format("write {}", display_path(temp)));
    write_file_flushed(temp, text);
    try {
        replace_file(temp, path, fault);
    } catch (const Error& e) {
        // A full disk stays a full disk for the callers that tell it apart.
        throw Error(fmt::format("atomic rename failed: {}", e.full_text()), e.kind());
    }
}

void fault_point(const FaultHook& fault, std::string_view point) {
    if (fault) fault(point);
}

LockFile LockFile::acquire(const fs::path& path) {
    std::optional<LockFile> lock = try_acquire(path);
    if (!lock) throw os::lock_held_error().with_kind(ErrorKind::lock_held);
    return std::move(*lock);
}

std::optional<LockFile> LockFile::try_acquire(const fs::path& path) {
    const std::optional<std::intptr_t> handle = os::try_lock(path);
    if (!handle) return std::nullopt;
    return LockFile(*handle);
}

LockFile::LockFile(LockFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) os::unlock(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

LockFile::~LockFile() {
    if (handle_ != -1) os::unlock(handle_);
}

}  // namespace corvane
