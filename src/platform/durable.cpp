// The parts of the durable file services that are the same on every system:
// the fault point, atomic file writes and durable folder creation, built on
// the per-system primitives.
#include "platform/durable.h"

#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "platform/fs.h"
#include "platform/path_text.h"

namespace corvane {

namespace fs = std::filesystem;

fs::path folder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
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

}  // namespace corvane
