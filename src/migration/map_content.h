#pragma once
// Moves the overmap-level content of the moved area into the target world:
// lays the source area onto the destination area, loads the overmaps of both,
// refuses a destination holding a real camp, copies the overmap terrain,
// clears the destination of the target world's NPCs and hordes, places the
// moved NPCs and hordes, and writes the changed target overmaps back.
//
// The migration calls these in the order declared, once each, with one
// MapContentState living from the first call to the last. Every failure is
// thrown as Error and ends the migration; nothing reaches the target storage
// before write_target_overmaps, which writes each overmap whole.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "core/json.h"
#include "migration/area.h"
#include "migration/gathering.h"
#include "migration/ids.h"
#include "migration/options.h"
#include "migration/save_format.h"
#include "storage/rel_path.h"
#include "storage/world_storage.h"

namespace corvane {

// One entry of an overmap's "horde_map" (its values: migration/save_format.h).
using HordeEntry = std::array<Json, horde_entry_values>;

// The overmaps of both sides of one migration and the hordes on their way.
// Both caches are ordered by path and walked in that order.
struct MapContentState {
    // The source area shifted by the overmap-tile offset.
    Area destination;
    // Source overmaps of the source area's columns, by path; never written.
    std::map<RelPath, Json> source_overmaps;
    // Target overmaps holding a destination column, by path; changed in
    // memory and written back by write_target_overmaps.
    std::map<RelPath, Json> target_overmaps;
    // Hordes of the source area, in the order found.
    std::vector<HordeEntry> hordes;
};

// The target overmap `path` of the destination column (x, y), read from
// `target`. When the world folder is in place and holds no such file (the
// game has not generated the overmap yet), the read failure becomes
// "目标任务地点大地图 ({},{}) 尚未生成，请先在目标世界探索对应范围后重试" with x and
// y, over the read failure as its cause; any other failure (a damaged file
// or dictionary, a world folder gone) is passed on as it is.
Json explain_missing_target_overmap(const WorldStorage& target, const RelPath& path, std::int64_t x,
                                    std::int64_t y);

// Destination and overmaps: builds the destination area, fills both caches
// (source overmaps from the gathering, target overmaps read from `target`)
// and refuses a destination column holding a target camp. Errors:
// "来源任务范围缺少大地图 {}", the missing-target-overmap text above,
// "目标覆盖范围包含实际营地 {}，暂不支持覆盖其管理数据", "coordinate out of range".
MapContentState load_map_content(const MissionGathering& gathering, const WorldStorage& target,
                                 const MigrationOffsets& offsets);

// Collects the hordes standing in the source area, when the monsters switch
// is on (otherwise nothing is read). Error: "unknown horde format".
void collect_source_hordes(MapContentState& state, const MissionGathering& gathering,
                           const EffectiveSwitches& switches);

// Copies the overmap terrain of every level of every source-area column onto
// its destination column, when the base-terrain switch is on. Errors:
// "source layers", "target layers", "world vertical extents differ", the
// layer decoding errors, "target overmap {} is not a JSON object".
void copy_overmap_terrain(MapContentState& state, const MissionGathering& gathering,
                          const MigrationOffsets& offsets, const EffectiveSwitches& switches);

// Clears the target overmaps of what the destination replaces: NPCs standing
// in it (NPCs switch), hordes standing in it (monsters switch) and
// "map_data" (base-terrain switch). Errors: "target horde format",
// "target overmap {} is not a JSON object".
void clear_destination(MapContentState& state, const EffectiveSwitches& switches);

// Appends every NPC of the gathering (already scrubbed, renumbered and
// shifted) to the target overmap it now stands in, in ascending source id
// order. Errors: "目标大地图 {path} 中已有 NPC ID={id}，与迁入的 NPC 编号重复" when a
// target NPC left in a cached overmap has a moved NPC's id, those of
// parse_point3, "NPC outside destination", "target overmap {} is not a JSON object".
void place_npcs(MapContentState& state, const MissionGathering& gathering);

// Shifts and renumbers the collected hordes and appends each to the target
// overmap it now stands in; each one adds 1 to `report.monsters`. Errors:
// those of shift_point, parse_point3 and remap_record,
// "monster outside destination", "target overmap {} is not a JSON object".
void place_hordes(MapContentState& state, IdAllocator& allocator, const MigrationOffsets& offsets,
                  MigrationReport& report);

// Writes every cached target overmap into `target` under its path, changed
// or not.
void write_target_overmaps(const MapContentState& state, WorldStorage& target);

}  // namespace corvane
