#pragma once
// Writes the map files of the destination: every gathered source map file is
// merged, submap by submap, into the target world's map file of the
// destination overmap tile. The switches decide what each destination submap
// takes from the source and what it keeps:
//   terrain and other members  source's (renumbered, shifted) with base terrain, else kept
//   "vehicles"                 source's (renumbered, shifted) with vehicles, else kept
//   "spawns"                   source's (mission references rewritten) with monsters, else kept
// "Kept" means the target's submap at that place, or a blank submap where the
// target has none. Target submaps no source submap lands on stay as they were.
#include "core/json.h"
#include "migration/gathering.h"
#include "migration/ids.h"
#include "migration/options.h"
#include "storage/world_storage.h"

namespace corvane {

// Merges the gathered map files into `target`, one destination file at a time,
// each written whole. Does nothing when the base-terrain, vehicles and
// monsters switches are all off. Adds one to `report.maps` per file written
// and the number of moved vehicles to `report.vehicles`. `allocator` must
// hold the merged missions' `mission_uids`. Errors: "来源基地没有可读取的地图数据"
// (base terrain on, no map file gathered), those of parse_point3,
// read_world_json, remap_record, rewrite_mission_refs and write_world_json,
// "coordinate out of range".
void merge_map_files(const Json& source_save, const MissionGathering& gathering,
                     const EffectiveSwitches& switches, const MigrationOffsets& offsets,
                     IdAllocator& allocator, WorldStorage& target, MigrationReport& report);

}  // namespace corvane
