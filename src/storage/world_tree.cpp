#include "storage/world_tree.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/error.h"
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
    for (const RelPath& rel : walk_world(source)) {
        const fs::path from = rel.under(source);
        fs::path to = rel.under(destination);
        with_context(fmt::format("copying {}", display_path(from)), [&] {
            make_directories(to.parent_path());
            copy_file_flushed(from, to);
        });
    }
}

WorldFingerprint world_fingerprint(const fs::path& folder) {
    std::vector<RelPath> files = walk_world(folder);
    Sha256 digest;
    for (const RelPath& rel : files) {
        digest.update(display_name(rel.text()));
        digest.update(std::string_view("\0", 1));
        digest.update(read_file(rel.under(folder)));
    }
    return digest.finish_hex();
}

}  // namespace corvane
