#include "storage/world_tree.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/error.h"
#include "core/parallel.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/path_text.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_walk(const fs::path& path, const Error& io) {
    fail(fmt::format("IO error for operation on {}: {}", display_path(path), io.full_text()));
}

// Depth-first walk below `folder`, whose relative path is `rel`.
void walk_folder(const fs::path& folder, std::vector<std::string>& rel, std::vector<RelPath>& out) {
    std::vector<std::string> names;
    try {
        names = list_directory(folder);
    } catch (const Error& e) {
        fail_walk(folder, e);
    }
    for (const auto& name : names) {
        fs::path full = folder / path_from_utf8(name);
        FileKind kind;
        try {
            kind = file_kind(full, false);
        } catch (const Error& e) {
            fail_walk(full, e);
        }
        if (kind == FileKind::symlink) fail(fmt::format("symlink in world: {}", display_path(full)));
        if (kind == FileKind::reparse_point) fail("reparse point in world");
        // A FIFO or device would block or never end when read.
        if (kind == FileKind::other) fail(fmt::format("special file in world: {}", display_path(full)));
        rel.push_back(name);
        if (kind == FileKind::directory)
            walk_folder(full, rel, out);
        else
            out.push_back(RelPath::from_components(rel));
        rel.pop_back();
    }
}

// The SHA-256 of one file's contents alone.
std::string contents_digest(std::string_view contents) {
    Sha256 digest;
    digest.update(contents);
    return digest.finish_hex();
}

}  // namespace

std::vector<RelPath> walk_world(const fs::path& folder) {
    // The starting folder counts as found, even through a link.
    FileKind kind;
    try {
        kind = file_kind(folder, true);
    } catch (const Error& e) {
        fail_walk(folder, e);
    }
    if (kind == FileKind::reparse_point) fail("reparse point in world");
    std::vector<RelPath> out;
    if (kind == FileKind::directory) {
        std::vector<std::string> rel;
        walk_folder(folder, rel, out);
    } else {
        // A file given as the folder is its own only entry.
        out.emplace_back();
    }
    std::sort(out.begin(), out.end());
    return out;
}

void copy_tree(const fs::path& source, const fs::path& destination) {
    if (path_exists(destination)) fail("copy destination already exists");
    make_directories(destination);
    const std::vector<RelPath> files = walk_world(source);
    auto copy = [&](std::size_t i) {
        const fs::path from = files[i].under(source);
        fs::path to = files[i].under(destination);
        with_context(fmt::format("copying {}", display_path(from)), [&] {
            make_directories(to.parent_path());
            copy_file_flushed(from, to);
        });
    };
    // Copied and flushed side by side.
    const std::vector<Outcome<void>> copies = parallel_outcomes(files.size(), copy);
    const auto failed = std::find_if(copies.begin(), copies.end(), [](const auto& c) { return !c.ok(); });
    if (failed == copies.end()) return;
    // A file may have failed only because of the files copied beside it (a
    // full disk). From the first failed file on, the copies are undone and
    // made again one after the other, so that the failure is the one a copy
    // in walk order meets and nothing after that file is left copied.
    const auto first = static_cast<std::size_t>(failed - copies.begin());
    // A copy that cannot be undone fails its second copy, which names it.
    for (std::size_t i = first; i < files.size(); ++i) {
        if (!try_file_kind(files[i].under(destination), false)) continue;
        try {
            remove_entry(files[i].under(destination));
        } catch (const Error&) {
        }
    }
    for (std::size_t i = first; i < files.size(); ++i) copy(i);
}

WorldFingerprint world_fingerprint(const fs::path& folder, FingerprintedFiles* fingerprinted) {
    const std::vector<RelPath> files = walk_world(folder);
    if (fingerprinted != nullptr) {
        fingerprinted->names.resize(files.size());
        fingerprinted->digests.resize(files.size());
    }
    // A file read, and its own digest taken where asked for.
    auto read_one = [&](std::size_t i) {
        std::string contents = read_file(files[i].under(folder));
        if (fingerprinted != nullptr) {
            fingerprinted->names[i] = display_name(files[i].text());
            fingerprinted->digests[i] = contents_digest(contents);
        }
        return contents;
    };
    Sha256 digest;
    auto hash_file = [&](const RelPath& rel, std::string_view contents) {
        digest.update(display_name(rel.text()));
        digest.update(std::string_view("\0", 1));
        digest.update(contents);
    };

    // The files are read ahead of the one being hashed, on the other cores.
    read_ahead(files.size(), 2 * worker_count(), read_one,
               [&](std::size_t i, std::string contents) { hash_file(files[i], contents); });
    return digest.finish_hex();
}

std::vector<Outcome<FingerprintedWorld>> world_fingerprints(const std::vector<fs::path>& folders) {
    return parallel_outcomes(folders.size(), [&](std::size_t i) {
        FingerprintedWorld world;
        world.fingerprint = world_fingerprint(folders[i], &world.files);
        return world;
    });
}

bool world_unchanged(const fs::path& folder, const FingerprintedFiles& fingerprinted) {
    const std::vector<RelPath> files = walk_world(folder);
    // Every file is read, as the fingerprint would read it, so that a failure
    // is the one the fingerprint would meet first.
    const std::vector<std::string> digests = parallel_map(
        files.size(), [&](std::size_t i) { return contents_digest(read_file(files[i].under(folder))); });
    if (files.size() != fingerprinted.names.size() || digests != fingerprinted.digests) return false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (display_name(files[i].text()) != fingerprinted.names[i]) return false;
    }
    return true;
}

std::vector<Outcome<bool>> worlds_unchanged(const std::vector<FingerprintCheck>& checks) {
    return parallel_outcomes(checks.size(), [&](std::size_t i) {
        return world_unchanged(checks[i].folder, *checks[i].files);
    });
}

}  // namespace corvane
