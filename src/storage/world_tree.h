#pragma once
// A world folder seen as a plain tree of files: list it, copy it, and condense
// its names and contents into one fingerprint.
#include <filesystem>
#include <string>
#include <vector>

#include "storage/rel_path.h"

namespace corvane {

// 64 lowercase hexadecimal characters: SHA-256 over, for every file in walk
// order, its world-relative path text (lossy UTF-8), one zero byte and its
// contents. Compared as text.
using WorldFingerprint = std::string;

// Every file below `folder` at any depth (folders left out), as paths relative
// to `folder` joined with "/", sorted component by component. `folder` itself
// may be reached through a link; any link below it fails the walk with
// "symlink in world: {full path}", anything else that is neither a regular
// file nor a folder (a FIFO, a device, a socket) with "special file in world:
// {full path}". A folder that cannot be read (or a missing
// `folder`) fails with "IO error for operation on {path}: {error}".
std::vector<RelPath> walk_world(const std::filesystem::path& folder);

// Copies every file of `source` to the same place below `destination`, which
// must not exist ("copy destination already exists"). Folders holding no file
// are not recreated. Each copied file is flushed to the device. A failed file
// fails with "copying {source file}" and the system's error as its cause.
void copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// The fingerprint of the world below `folder`.
WorldFingerprint world_fingerprint(const std::filesystem::path& folder);

}  // namespace corvane
