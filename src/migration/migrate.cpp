#include "migration/migrate.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "migration/activity.h"
#include "migration/character.h"
#include "migration/compatibility.h"
#include "migration/coords.h"
#include "migration/gathering.h"
#include "migration/ids.h"
#include "migration/map_content.h"
#include "migration/map_merge.h"
#include "migration/merge.h"

namespace corvane {

namespace {

// Missions listed one by one in the warnings; the rest are only counted.
constexpr std::size_t listed_missions = 12;

constexpr std::string_view unknown_text = "未知";
constexpr std::string_view mission_area_text =
    "为保留任务进度及载具内的任务物品，任务依赖范围的地形、载具、NPC 与怪物将自动一并迁移。";
constexpr std::string_view closing_text =
    "任务记录及关联内容已转换；营地管理和模组自定义持久任务仍需通过预检查。导航状态重置，车辆追踪需重新开启；"
    "裸穿保留带任务标记的物品。";

// Where a mission points on the target world's overmap, as the warning shows
// it; empty when its "target" names no overmap tile.
std::string target_suffix(const Json& mission, const MigrationOffsets& offsets) {
    const auto target = try_parse_point3(member(mission, "target"));
    if (!target) return {};
    if (!is_overmap_target(*target)) return {};
    return fmt::format("；目标大地图 ({},{},{})", target->x + offsets.dx, target->y + offsets.dy, target->z);
}

void add_mission_warnings(MigrationReport& report, const MissionGathering& gathering,
                          const MigrationOffsets& offsets) {
    std::size_t listed = 0;
    for (const auto& [uid, mission] : gathering.missions) {
        if (listed++ == listed_missions) break;
        report.warnings.push_back(fmt::format("任务 {}（来源 UID={}，状态 {}）{}",
                                              get_string(member(mission, "type_id")).value_or(unknown_text), uid,
                                              get_string(member(mission, "status")).value_or(unknown_text),
                                              target_suffix(mission, offsets)));
    }
    if (gathering.missions.size() > listed_missions) {
        report.warnings.push_back(
            fmt::format("另有 {} 条关联任务一并转换。", gathering.missions.size() - listed_missions));
    }
    if (gathering.needs_area) report.warnings.emplace_back(mission_area_text);
}

}  // namespace

MigrationReport migrate_character(const WorldStorage& source_storage, WorldStorage& target_storage,
                                  const RelPath& source_save, const RelPath& target_save,
                                  const ContentOptions& options) {
    // Every step below runs in this order; the first failure ends the
    // migration and leaves the target storage for the caller to discard.
    apply_compatibility_rules(source_storage, target_storage, source_save, target_save);

    // Both character saves stay in memory; the source save is never written.
    const Json source = read_world_json(source_storage, source_save);
    Json target = read_world_json(target_storage, target_save);

    // The source player's overmap tile is laid onto the target player's.
    const Point3 source_location = parse_point3(member(member(source, "player"), "location"));
    const Point3 target_location = parse_point3(member(member(target, "player"), "location"));
    const MigrationOffsets offsets = compute_offsets(source_location, target_location);
    MigrationReport report;

    Json master = read_world_json(target_storage, "master.gsav");

    const std::int64_t source_id = require_integer_field(member(source, "player"), "id");
    const std::int64_t target_id = require_integer_field(member(target, "player"), "id");
    IdAllocator allocator = build_id_allocator(master, source_id, target_id);

    MissionGathering gathering = collect_mission_migration(source_storage, source, offsets.origin, options);
    report.missions = gathering.missions.size();
    report.extra_cells = extra_cells_of(gathering.area.size());
    const EffectiveSwitches switches = effective_switches(options, gathering.needs_area);
    add_mission_warnings(report, gathering, offsets);

    MapContentState map_content = load_map_content(gathering, target_storage, offsets);

    // Character ids are all taken before any record is rewritten.
    assign_npc_ids(gathering, allocator, report);

    // The merge writes the mission table into the world record, which must be an object.
    if (!master.is_object()) fail(std::string(master_not_object));
    allocator.mission_uids = merge_missions(gathering, master, allocator, member(target, "player"), offsets.square);

    collect_source_hordes(map_content, gathering, switches);
    prepare_moving_npcs(gathering, allocator, offsets.square);

    report.npcs = gathering.npcs.size();
    merge_map_files(source, gathering, switches, offsets, allocator, target_storage, report);
    copy_overmap_terrain(map_content, gathering, offsets, switches);
    clear_destination(map_content, switches);
    place_npcs(map_content, gathering);
    place_hordes(map_content, allocator, offsets, report);
    write_target_overmaps(map_content, target_storage);

    const CharacterPlacement placement{gathering.area, map_content.destination, offsets};
    transfer_player(source, target, placement, switches, allocator);
    transfer_save_members(source, target, offsets);
    transfer_active_monsters(source, target, placement, switches, allocator, report);
    write_target_save(target_storage, target_save, target);
    update_target_master(source_storage, target_storage, master, allocator);
    transfer_side_files(source_storage, target_storage, source_save, target_save);

    report.warnings.emplace_back(closing_text);
    // What the game will read back must hold well-formed activity data.
    check_character_activities(target_storage);
    return report;
}

}  // namespace corvane
