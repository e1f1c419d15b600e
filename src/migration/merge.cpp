#include "migration/merge.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/error.h"
#include "migration/coords.h"
#include "migration/save_format.h"

namespace corvane {

namespace {

constexpr std::int64_t max_uid = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void uid_overflow() { fail("任务 UID 溢出"); }

// The first UID a moved mission may take: above the stored counter and above
// every UID the table holds, and at least 1.
std::int64_t first_new_uid(const Json& master, const WorldMissionTable& table) {
    std::int64_t stored = get_integer(member(master, "next_mission_id")).value_or(1);
    std::int64_t above_table = 1;
    if (!table.empty()) {
        std::int64_t largest = table.rbegin()->first;
        if (largest == max_uid) uid_overflow();
        above_table = largest + 1;
    }
    return std::max({stored, above_table, std::int64_t{1}});
}

void remove_own_leadership_changes(WorldMissionTable& table, const Json& target_player) {
    const Json& player_id = member(target_player, "id");
    std::erase_if(table, [&](const auto& entry) {
        const Json& mission = entry.second;
        auto type = get_string(member(mission, "type_id"));
        return type && *type == camp_leadership_change && member(mission, "player_id") == player_id;
    });
}

void map_character_refs(Json& mission, MissionUid source_uid, const IdMap& character_ids) {
    for (std::string_view key : {"player_id", "npc_id", "target_npc_id"}) {
        Json* value = find_member(mission, key);
        if (!value) continue;
        auto id = get_integer(*value);
        if (!id || *id < 0) continue;
        auto mapped = character_ids.find(*id);
        if (mapped == character_ids.end()) {
            fail(fmt::format("任务 UID={} 的 {}={} 未迁移", source_uid, key, *id));
        }
        *value = mapped->second;
    }
}

void shift_target(Json& mission, const Point3& square_offset) {
    Json* target = find_member(mission, "target");
    if (!target) return;
    Point3 p = parse_point3(*target);
    // A point beyond the grid marks no place and stays as it is.
    if (!is_overmap_target(p)) return;
    std::int64_t dx = floor_div(square_offset.x, squares_per_overmap_tile);
    std::int64_t dy = floor_div(square_offset.y, squares_per_overmap_tile);
    *target = JsonArray{p.x + dx, p.y + dy, p.z};
}

}  // namespace

MissionUidMap merge_missions(const MissionGathering& gathering, Json& master,
                             const IdAllocator& allocator, const Json& target_player,
                             const Point3& square_offset) {
    WorldMissionTable table = read_world_mission_table(master);
    std::int64_t next = first_new_uid(master, table);
    remove_own_leadership_changes(table, target_player);

    MissionUidMap uids;
    for (const auto& [source_uid, mission] : gathering.missions) {
        Json copy = mission;
        std::int64_t new_uid = next;
        if (next == max_uid) uid_overflow();
        ++next;
        uids.emplace(source_uid, new_uid);
        set_member(copy, "uid", Json(new_uid));
        map_character_refs(copy, source_uid, allocator.character_ids);
        shift_target(copy, square_offset);
        table.insert_or_assign(new_uid, std::move(copy));
    }

    // A master that is no object cannot take the members written below. The
    // driver refuses such a master before the merge, with the world-file text
    // of `master_not_object` (character.h); called on its own, the merge names the mission
    // table it cannot write, as it does for an unreadable one.
    if (!master.is_object()) fail("世界任务表格式错误");

    JsonArray active;
    active.reserve(table.size());
    for (auto& [uid, mission] : table) active.push_back(std::move(mission));
    set_member(master, "active_missions", Json(std::move(active)));
    set_member(master, "next_mission_id", Json(next));
    return uids;
}

}  // namespace corvane
