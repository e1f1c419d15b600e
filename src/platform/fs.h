#pragma once
// File-system services. Failures throw corvane::Error whose message is the
// operating system's description of the fault (see io_error).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.h"

namespace corvane {

// An Error for an operating-system fault: "<description> (os error <n>)". A
// full disk ("No space left on device"; on Windows ERROR_DISK_FULL and
// ERROR_HANDLE_DISK_FULL) has the kind ErrorKind::disk_full.
Error io_error(const std::error_code& ec);
// The same for the current errno.
Error last_io_error();

// `symlink` is a link the system follows by name: on Windows any entry with
// the reparse-point attribute and a name-surrogate tag (symbolic links,
// directory junctions). `reparse_point` is any other Windows reparse point;
// Linux never reports it.
enum class FileKind { regular, directory, symlink, reparse_point, other };

// The kind of `path`, following links or not. Throws the I/O error.
FileKind file_kind(const std::filesystem::path& path, bool follow_links);
// The same without the error: none when the metadata of `path` cannot be
// taken (nothing there, a dangling link followed, no access).
std::optional<FileKind> try_file_kind(const std::filesystem::path& path, bool follow_links);
// True when metadata of `path` can be taken after following links.
bool path_exists(const std::filesystem::path& path);
// True when `path` is a regular file after following links; false on any failure.
bool is_file(const std::filesystem::path& path);

// The names of the entries of a folder ("." and ".." left out), in the order
// the system reports them. A name that is not valid Unicode stays so: on
// Linux its bytes, on Windows with an unpaired surrogate in the three-byte
// form that path_from_utf8 turns back into it (platform/path_text.h).
std::vector<std::string> list_directory(const std::filesystem::path& folder);

// The whole contents of a regular file, at most the size it has when opened.
// The open never blocks; a folder fails with the system's "Is a directory"
// error (on Windows its "access denied"), any other file that is not a
// regular one (on Windows: not a file on disk) with "not a regular file".
std::string read_file(const std::filesystem::path& path);
// The same without the error: none when the file cannot be opened or read.
std::optional<std::string> try_read_file(const std::filesystem::path& path);

// Opens a regular file for reading as a stdio stream, refusing other files
// the way read_file does. The caller closes it.
std::FILE* open_file_for_reading(const std::filesystem::path& path);

// Creates or truncates the file, writes all bytes, flushes them to the storage
// device and closes it. Written in place (no temporary file).
void write_file_flushed(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and all missing parents; an existing folder is fine.
void make_directories(const std::filesystem::path& path);

// Removes a file, a link (never what it points to) or an empty folder.
void remove_entry(const std::filesystem::path& path);

// Removes `path` and, when it is a folder, everything below it; links below it
// are removed, never followed. A missing path is fine.
void remove_tree(const std::filesystem::path& path);

// Copies a regular file's contents (at most the size it has when opened) and
// permission bits to `to`, which must not exist, and flushes the copy to the
// storage device. The source is opened the way read_file opens it; a failure
// is the system's own error (a full disk is "No space left on device").
void copy_file_flushed(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvane
