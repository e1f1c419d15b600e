#pragma once
// The bare system calls that the platform layer's shared sources build on.
// Each system's folder (posix/, windows/) defines them; only the platform
// layer's own sources include this header.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace corvane::os {

// "<description> (os error <code>)", the one form of an operating-system
// error; defined once, in platform/fs.cpp.
Error coded_error(std::string_view description, std::int64_t code, ErrorKind kind);
// The system's error for an error code of its own (errno on Linux,
// GetLastError() on Windows), with the system's text; a full disk has the
// kind ErrorKind::disk_full.
Error system_error(int code);
// The calling thread's last error code.
int last_error_code();

// Renames a folder; fails when `to` exists in any form.
void rename_folder(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves a file over another, replacing it atomically when it exists.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Whether a rename becomes durable only once the folders that hold both
// names are flushed (Linux); on Windows the rename itself is written through.
extern const bool renames_need_folder_flush;

// Opens the lock file exclusively (created when missing) and returns its
// handle; empty while another holder has it. Other failures throw.
std::optional<std::intptr_t> try_lock(const std::filesystem::path& path);
// Releases a handle that try_lock returned.
void unlock(std::intptr_t handle);
// The system's error for a lock file that another holder has.
Error lock_held_error();

}  // namespace corvane::os
