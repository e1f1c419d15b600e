#pragma once
// A world folder seen as a plain tree of files: list it, copy it, and condense
// its names and contents into one fingerprint.
#include <exception>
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
// fails with "copying {source file}" and the system's error as its cause. The
// files are copied on several threads; after a failure the copies from the
// first failed file on are undone and made again one by one, so the failure
// is the one a copy in walk order meets, with no file after it copied.
void copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// The fingerprint of the world below `folder`. The files are read on several
// threads and hashed in order on one.
WorldFingerprint world_fingerprint(const std::filesystem::path& folder);

// One world's fingerprint, or what taking it failed with.
struct FingerprintResult {
    WorldFingerprint value;
    std::exception_ptr failure;

    // The fingerprint; rethrows the failure when there is one.
    const WorldFingerprint& get() const {
        if (failure) std::rethrow_exception(failure);
        return value;
    }
};

// The fingerprints of several worlds, taken at the same time. Each world's
// failure stays in its place, so a caller meets failures in the order it would
// one world after the other.
std::vector<FingerprintResult> world_fingerprints(const std::vector<std::filesystem::path>& folders);

}  // namespace corvane
