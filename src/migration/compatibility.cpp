/*
 * Decides whether a move may start by running one rule after another and throwing at the first
 * that does not hold, so a normal return means acceptance. The rules begin with the two character
 * files (version, dimension, file name), go on to the mod lists, the target's missions and the
 * state of both players, and end with the count of characters in the target. World files are read
 * when a rule first needs them, so a broken one surfaces at that rule's place in the order.
 */
#include "migration/compatibility.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "migration/mission_refs.h"
#include "migration/save_format.h"
#include "storage/save_files.h"

namespace corvane {

namespace {

constexpr std::int64_t supported_save_version = 39;

Json read_save_file(const WorldStorage& world, const RelPath& path) { return read_world_json(world, path); }

void require_supported_version(const Json& save) {
    // A version that is missing or no integer yields an empty optional, which equals no number, so
    // it is refused too.
    if (get_integer(member(save, "savegame_loading_version")) != supported_save_version) {
        fail("存档版本不一致");
    }
}

// The test runs one way and ignores order: source ["a","b"] passes against target ["b","c","a"],
// while source ["a","d"] is refused over "d".
void require_source_mods_present(const Json& source_mods, const Json& target_mods) {
    const JsonArray& available = as_list(target_mods);
    for (const auto& mod : as_list(source_mods)) {
        if (std::find(available.begin(), available.end(), mod) == available.end()) {
            fail(fmt::format("目标世界缺少来源模组: {}", to_compact(mod)));
        }
    }
}

// The target character must not have accepted an ordinary mission yet.
void require_no_target_missions(const Json& target_master, const Json& target_player) {
    const Json& player_id = member(target_player, "id");
    for (const auto& mission : list(target_master, "active_missions")) {
        if (member(mission, "player_id") != player_id) continue;
        const Json& type_id = member(mission, "type_id");
        // A type_id that is no string never equals the constant and so counts as an ordinary
        // mission.
        if (get_string(type_id) == camp_leadership_change) continue;
        fail(fmt::format("目标角色已有普通任务 {} (UID={})，请使用尚未接受任务的新角色",
                         to_compact(type_id), to_compact(member(mission, "uid"))));
    }
}

void require_character_at_rest(const WorldStorage& world, const Json& player, std::string_view label) {
    const Json master = read_save_file(world, "master.gsav");
    check_character_missions(player, master, label);

    // Only a JSON true refuses here, whereas "mounted_creature" refuses by its mere presence,
    // whatever its value.
    const Json& in_vehicle = member(player, "in_vehicle");
    if (in_vehicle.is_bool() && in_vehicle.get_bool()) fail("请先离开载具或坐骑再迁移");
    if (player.is_object() && player.get_object().contains("mounted_creature")) {
        fail("请先离开载具或坐骑再迁移");
    }

    // A missing activity or type reads as null and counts as idle.
    const Json& type = member(member(player, "activity"), "type");
    if (!type.is_null() && get_string(type) != "ACT_NULL") fail("请停止角色当前活动后再保存");
}

}  // namespace

void apply_compatibility_rules(const WorldStorage& source, const WorldStorage& target,
                               const RelPath& source_save, const RelPath& target_save) {
    const Json source_character = read_save_file(source, source_save);
    const Json target_character = read_save_file(target, target_save);

    require_supported_version(source_character);
    require_supported_version(target_character);

    // Two saves that both lack the member compare equal as null and pass.
    if (member(source_character, "dimension_prefix") != member(target_character, "dimension_prefix")) {
        fail("暂不能跨不同维度迁移");
    }

    if (!is_bare_file_name(source_save) || !is_bare_file_name(target_save)) {
        fail("只支持世界主维度的角色存档");
    }

    const Json source_mods = read_save_file(source, "mods.json");
    const Json target_mods = read_save_file(target, "mods.json");
    require_source_mods_present(source_mods, target_mods);

    const Json& target_player = member(target_character, "player");
    require_no_target_missions(read_save_file(target, "master.gsav"), target_player);

    require_character_at_rest(source, member(source_character, "player"), "来源");
    require_character_at_rest(target, target_player, "目标");

    if (count_character_saves(list_world_files(target)) != 1) fail("目标必须是只有一个角色的新世界");
}

std::size_t count_character_saves(const std::vector<RelPath>& paths) {
    return static_cast<std::size_t>(std::count_if(paths.begin(), paths.end(), [](const RelPath& path) {
        return is_readable_character_save(path);
    }));
}

}  // namespace corvane
