#include "storage/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/parallel.h"
#include "core/text.h"
#include "platform/fs.h"
#include "storage/save_files.h"
#include "storage/scan_records.h"
#include "storage/world_storage.h"
#include "platform/path_text.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view no_save_folder_text = "存档目录不存在或不是文件夹：{}";
constexpr std::string_view bad_character_text = "{} / {}: 角色数据或名称格式无效";

// A folder after following links; any failure to tell counts as no folder.
bool is_folder(const fs::path& path) {
    return try_file_kind(path, true) == FileKind::directory;
}

// The part of a world that the scan reads: its character saves in file-list
// order, and a storage that reads them exactly as the world's full storage
// would.
struct WorldSaves {
    // Indexes the archived saves only: no other entry is ever decoded, and
    // only the dictionaries of archives holding a save are read.
    WorldStorage storage;
    std::vector<RelPath> saves;
};

// Opens the world with the failures of a full opening, indexing only the
// saves (the worlds are scanned side by side, so its archives are listed on
// this thread). Then picks the character saves from the files that
// list_world_files would give: the walked files and the archived ones, each
// path once, the walked one first.
WorldSaves find_saves(const fs::path& world) {
    WorldSaves found;
    std::vector<RelPath> walked;
    WorldOpenOptions options;
    // Only an archive whose entries land at the top of the world can hold a save.
    options.index_file = [](const RelPath& base, const RelPath& entry) {
        return base.components().empty() && is_character_save(base.join(entry));
    };
    options.lazy_dictionaries = true;
    options.on_this_thread = true;
    options.walked = &walked;
    found.storage = open_world_storage(world, options);
    for (RelPath& path : walked)
        if (is_character_save(path)) found.saves.push_back(std::move(path));
    // The file list holds the walked files before the archived ones; a path
    // found twice counts once, in its walked spelling.
    for (const auto& [path, where] : found.storage.index()) found.saves.push_back(path);
    std::stable_sort(found.saves.begin(), found.saves.end());
    found.saves.erase(std::unique(found.saves.begin(), found.saves.end()), found.saves.end());
    return found;
}

// What one world adds to the scan.
struct WorldScan {
    std::vector<Character> characters;
    std::vector<std::string> errors;
};

// Reads the character saves of one world folder. Problems of the world or of
// single saves become error lines.
void scan_world(const fs::path& world, WorldScan& result) {
    if (!is_folder(world) || !path_exists(world / "mods.json")) return;
    const std::string shown_world = display_path(world);

    WorldSaves found;
    try {
        found = find_saves(world);
    } catch (const Error& e) {
        result.errors.push_back(fmt::format("{}: {}", shown_world, e.full_text()));
        return;
    }

    for (const RelPath& file : found.saves) {
        const std::string shown_file = display_name(file.text());
        Json save;
        try {
            // The line names the file already: the bare parse error follows it.
            save = parse_save_text(*read_world_shared(found.storage, file));
        } catch (const Error& e) {
            result.errors.push_back(
                fmt::format("{} / {}: {}", shown_world, shown_file, e.full_text()));
            continue;
        }
        const Json& player = member(save, "player");
        const Json& name = member(player, "name");
        if (!save.is_object() || !player.is_object() || !name.is_string()) {
            result.errors.push_back(
                fmt::format(bad_character_text, shown_world, shown_file));
            continue;
        }
        result.characters.push_back(Character{
            world,
            path_from_utf8(file.text()),
            display_path(world.filename()),
            std::string(name.get_string()),
            member(player, "location"),
        });
    }
}

}  // namespace

ScanResult scan_save_folder(const fs::path& save_folder) {
    if (!is_folder(save_folder))
        fail(fmt::format(no_save_folder_text, display_path(save_folder)));

    // A failing listing ends the scan with the system's error text.
    const std::vector<std::string> entries = list_directory(save_folder);
    // The worlds are independent: each is scanned on its own, on every core,
    // and the results are joined in listing order, as a scan of one world
    // after the other gives them. Anything but an Error escaping a world (an
    // Error becomes an error line) ends the scan as the first such world's would.
    std::vector<WorldScan> worlds = parallel_map(entries.size(), [&](std::size_t i) {
        WorldScan world;
        scan_world(save_folder / path_from_utf8(entries[i]), world);
        return world;
    });

    ScanResult result;
    for (WorldScan& world : worlds) {
        std::move(world.characters.begin(), world.characters.end(), std::back_inserter(result.characters));
        std::move(world.errors.begin(), world.errors.end(), std::back_inserter(result.errors));
    }
    std::stable_sort(result.characters.begin(), result.characters.end(),
                     [](const Character& a, const Character& b) {
                         if (a.world.native() != b.world.native())
                             return a.world.native() < b.world.native();
                         return a.save.native() < b.save.native();
                     });
    // A character is carried on by its paths as text (the records' JSON form,
    // the journal): one whose paths are not valid UTF-8 fails the scan.
    for (const Character& character : result.characters) {
        strict_path_text(character.world);
        strict_path_text(character.save);
    }
    return result;
}

}  // namespace corvane
