#include "migration/activity.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/parallel.h"
#include "core/text.h"
#include "platform/path_text.h"
#include "storage/save_files.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 4> activity_members = {
    "activity", "destination_activity", "stashed_outbounds_activity", "stashed_outbounds_backlog"};

bool is_activity_object(const Json& value) { return value.is_object() && member(value, "type").is_string(); }

// The member `key` of `character` when present; nullptr when absent.
const Json* present(const Json& character, std::string_view key) {
    return character.get_object().if_contains(key);
}

void require_array_if_present(const Json& character, std::string_view key) {
    const Json* value = present(character, key);
    if (value != nullptr && !value->is_array()) fail(fmt::format("{} 必须是数组", key));
}

std::string displayed(const RelPath& path) { return display_name(path.text()); }

void check_save_player(const WorldStorage& world, const RelPath& path, std::string_view bytes,
                       JsonArena& arena) {
    const Json save = parse_world_json(world, path, bytes, arena);
    try {
        check_character_activity(member(save, "player"));
    } catch (const Error& e) {
        throw e.context(fmt::format("{} 玩家格式错误", displayed(path)));
    }
}

void check_overmap_npcs(const WorldStorage& world, const RelPath& path, std::string_view bytes,
                        JsonArena& arena) {
    const Json overmap = parse_world_json(world, path, bytes, arena);
    if (!overmap.is_object()) return;
    const Json* npcs = overmap.get_object().if_contains("npcs");
    if (npcs == nullptr) return;
    if (!npcs->is_array()) fail("npcs 必须是数组");
    for (const auto& npc : npcs->get_array()) {
        try {
            check_character_activity(npc);
        } catch (const Error& e) {
            throw e.context(
                fmt::format("{} NPC {} 格式错误", displayed(path), to_compact(member(npc, "name"))));
        }
    }
}

}  // namespace

void check_character_activities(const WorldStorage& world) {
    std::vector<RelPath> paths;
    std::vector<bool> saves;
    for (const RelPath& path : list_world_files(world)) {
        std::string name = path.file_name();
        if (!is_valid_utf8(name)) name.clear();
        // Wider than is_character_save and is_overmap_file (storage/save_files.h):
        // whatever the game may read a character from is examined, wherever it
        // lies (a "sav" file in a subfolder too) and however it is numbered; an
        // overmap archive is not, its entries are listed as files of their own.
        if (path.extension() == "sav") {
            paths.push_back(path);
            saves.push_back(true);
        } else if (has_overmap_name(name) && !name.ends_with(".zzip")) {
            paths.push_back(path);
            saves.push_back(false);
        }
    }
    // Each file is checked on its own; the first failure in path order is the one reported.
    rethrow_first(read_world_files(world, paths, [&](std::size_t i, std::string_view bytes) {
        with_scratch_arena([&](JsonArena& arena) {
            if (saves[i]) {
                check_save_player(world, paths[i], bytes, arena);
            } else {
                check_overmap_npcs(world, paths[i], bytes, arena);
            }
        });
    }));
}

void check_character_activity(const Json& character) {
    if (!character.is_object()) fail("角色必须是对象");
    for (std::string_view key : activity_members) {
        const Json* value = present(character, key);
        if (value != nullptr && !is_activity_object(*value)) {
            fail(fmt::format("{} 必须是包含 type 的活动对象，不能是数组", key));
        }
    }
    require_array_if_present(character, "omt_path");
    require_array_if_present(character, "backlog");
    for (const auto& element : list(character, "backlog")) {
        if (!is_activity_object(element)) fail("backlog 元素必须是活动对象");
    }
    require_array_if_present(character, "haul_list");
    require_array_if_present(character, "points_of_interest");
}

}  // namespace corvane
