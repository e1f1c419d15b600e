#pragma once
// A world folder seen as a plain tree of files: list it, copy it, and condense
// its names and contents into one fingerprint.
#include <filesystem>
#include <string>
#include <vector>

#include "core/parallel.h"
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

// What a fingerprint was taken over, file by file in walk order: each name
// as it was hashed, and the SHA-256 of the file's contents alone. With it a
// world can be checked against its fingerprint on every core (see
// world_unchanged), where the fingerprint itself is one stream.
struct FingerprintedFiles {
    std::vector<std::string> names;
    std::vector<std::string> digests;
};

// The fingerprint of the world below `folder`. The files are read on several
// threads and hashed in order on one. `fingerprinted`, when given, receives
// what the fingerprint was taken over.
WorldFingerprint world_fingerprint(const std::filesystem::path& folder,
                                   FingerprintedFiles* fingerprinted = nullptr);

// One world's fingerprint and what it was taken over.
struct FingerprintedWorld {
    WorldFingerprint fingerprint;
    FingerprintedFiles files;
};

// The fingerprints of several worlds, taken at the same time. Each world's
// failure stays in its place, so a caller meets failures in the order it would
// one world after the other.
std::vector<Outcome<FingerprintedWorld>> world_fingerprints(const std::vector<std::filesystem::path>& folders);

// Whether the world below `folder` still gives the fingerprint that was taken
// over `fingerprinted`: the same names in the same order, each file with the
// same contents. The files are read and hashed on every core. Fails as
// world_fingerprint would on the world as it is now.
bool world_unchanged(const std::filesystem::path& folder, const FingerprintedFiles& fingerprinted);

// One world to check with world_unchanged. `files` is not owned.
struct FingerprintCheck {
    std::filesystem::path folder;
    const FingerprintedFiles* files;
};

// world_unchanged for several worlds at the same time, each failure in its
// place as for world_fingerprints.
std::vector<Outcome<bool>> worlds_unchanged(const std::vector<FingerprintCheck>& checks);

}  // namespace corvane
