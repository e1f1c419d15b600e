#include "storage/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/error.h"
#include "core/text.h"
#include "platform/fs.h"
#include "storage/save_files.h"
#include "storage/scan_records.h"
#include "storage/world_storage.h"
#include "platform/path_text.h"

namespace corvane {

namespace {

constexpr std::string_view kNoSaveFolderText = "存档目录不存在或不是文件夹：{}";
constexpr std::string_view kBadCharacterText = "{} / {}: 角色数据或名称格式无效";

// A folder after following links; any failure to tell counts as no folder.
bool is_folder(const std::filesystem::path& path) {
    return try_file_kind(path, true) == FileKind::directory;
}

// Reads the character saves of one world folder into `result`. Problems of the
// world or of single saves become error lines.
void scan_world(const std::filesystem::path& world, ScanResult& result) {
    if (!is_folder(world) || !path_exists(world / "mods.json")) return;
    const std::string shown_world = display_path(world);

    std::vector<RelPath> files;
    std::optional<WorldStorage> storage;
    try {
        storage = open_world_storage(world);
        files = list_world_files(*storage);
    } catch (const Error& e) {
        result.errors.push_back(fmt::format("{}: {}", shown_world, e.full_text()));
        return;
    }

    for (const RelPath& file : files) {
        if (!is_character_save(file)) continue;
        const std::string shown_file = display_name(file.text());
        Json save;
        try {
            save = parse_save_text(read_world_file(*storage, file));
        } catch (const Error& e) {
            result.errors.push_back(
                fmt::format("{} / {}: {}", shown_world, shown_file, e.full_text()));
            continue;
        }
        const Json& player = member(save, "player");
        const Json& name = member(player, "name");
        if (!save.is_object() || !player.is_object() || !name.is_string()) {
            result.errors.push_back(
                fmt::format(fmt::runtime(kBadCharacterText), shown_world, shown_file));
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

ScanResult scan_save_folder(const std::filesystem::path& save_folder) {
    if (!is_folder(save_folder))
        fail(fmt::format(fmt::runtime(kNoSaveFolderText), display_path(save_folder)));

    ScanResult result;
    // A failing listing ends the scan with the system's error text.
    for (const std::string& entry : list_directory(save_folder))
        scan_world(save_folder / path_from_utf8(entry), result);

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
