#pragma once
// File-system services that must survive a crash or keep other processes out:
// canonical paths, folder renames, files replaced atomically and flushed, an
// exclusive lock file, plus the clock and process id used to name transactions.
// Every failure throws corvane::Error whose message is the operating system's
// text for the error (io_error of platform/fs.h).
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane {

// The seam through which failure and crash tests watch and break the changes
// to the disk; the operations that make them take one, empty by default. It is
// called with a short description of each change just before it is made:
// rename_folder and replace_file call it first thing ("rename <from> -> <to>",
// "replace <from> -> <to>"), rename_folder again before each folder flush
// ("flush <folder>"), write_file_atomic before writing its temporary file
// ("write <temp>"); callers add their own points for other changes (creating
// a folder, copying a world) through fault_point(). A hook may throw an Error,
// or end the process, to simulate a failure or a crash at that point.
using FaultHook = std::function<void(std::string_view point)>;

// Calls `fault` with `point` when it is set; does nothing otherwise.
void fault_point(const FaultHook& fault, std::string_view point);

// The absolute form of an existing path with every link, "." and ".."
// resolved. On Windows this is the extended-length form ("\\?\C:\...").
std::filesystem::path canonical_path(const std::filesystem::path& path);

// Renames the folder `from` to `to` inside one file system; nothing is copied.
// Fails when `to` exists in any form (an existing empty folder is never
// replaced). The parent folders of both paths are flushed to disk afterwards;
// when a flush fails the rename has still happened: the folder is under its new
// name, though a crash might still undo that. That failure is the flush's
// error with the kind ErrorKind::rename_not_flushed, which callers test with
// kind() (it survives context()). (On Windows the rename itself is written
// through, and there is no folder flush to fail.)
void rename_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                   const FaultHook& fault = {});

// Moves the file `from` over `to`, replacing any existing file atomically, then
// flushes `to`'s folder so that the move itself survives a crash.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  const FaultHook& fault = {});

// Writes the text that `make_text` returns to `path` so that a crash leaves
// either the old file or the new one: the text goes to "<path stem>.tmp",
// which is flushed and then moved over `path` (a failed move is "atomic
// rename failed: {}"). A path without a parent fails with "missing parent";
// missing parent folders are created durably first. When `make_text` fails,
// the temporary file is left empty, as a plain write cut short would leave
// it, and the error is passed on.
void write_file_atomic(const std::filesystem::path& path, const std::function<std::string()>& make_text,
                       const FaultHook& fault = {});

// Flushes a folder's own entries (the names created, removed or renamed in it)
// to disk. Windows has no such flush for a folder: there it does nothing, and
// the renames and moves are written through instead.
void flush_folder(const std::filesystem::path& folder);

// The folder that holds `path`'s entry: its parent, or "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path);

// Creates the folder and every missing parent (an existing folder is fine),
// then flushes the folder holding each one it created, so that a crash cannot
// lose a new folder whose contents were already made durable.
void make_directories_durable(const std::filesystem::path& path);

// A file opened exclusively: while one LockFile holds it, acquiring it again,
// from this process or another, fails at once with the operating system's
// error, of the kind ErrorKind::lock_held, instead of waiting. Released when
// the object is destroyed. The file is created empty when missing, never
// written and never deleted.
class LockFile {
public:
    static LockFile acquire(const std::filesystem::path& path);
    // The same, but empty instead of an error while another holder has the
    // file; other failures still throw.
    static std::optional<LockFile> try_acquire(const std::filesystem::path& path);

    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

private:
    // The system's handle for the open file: a descriptor on Linux, a HANDLE
    // on Windows; -1 when the object holds nothing.
    explicit LockFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

// Milliseconds since 1970-01-01 00:00:00 UTC; fails when the clock is set
// before that.
std::int64_t unix_time_millis();

// The id of the current process.
std::uint64_t current_process_id();

}  // namespace corvane
