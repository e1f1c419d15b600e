#pragma once
// What has to move with a character so that every mission it refers to keeps
// working in the target world: the missions themselves, the NPCs that give or
// follow them, the map files, monsters and places they point at, and the area
// (the overmap-tile columns) around all of that. The gathering follows
// references in passes until a pass finds nothing new, and refuses where the
// move cannot be done safely (another character's or dimension's mission, old
// numeric faction references, camp management, unreadable source data).
//
// The gathering only reads the source world and the source character save.
#include <cstdint>
#include <map>
#include <set>
#include <string_view>

#include "core/json.h"
#include "migration/area.h"
#include "migration/coords.h"
#include "migration/options.h"
#include "migration/save_format.h"
#include "storage/rel_path.h"
#include "storage/world_storage.h"

namespace corvane {

struct MissionGathering {
    // Overmap-tile columns that move; always holds the 3 x 3 block around the origin.
    Area area;
    // NPC id -> a copy of the NPC's source JSON, for every NPC that moves.
    std::map<std::int64_t, Json> npcs;
    // Source mission UID -> a copy of the mission from the source world table.
    std::map<std::int64_t, Json> missions;
    // Overmap tile (x, y, z) -> the parsed map file (an array of submaps), for
    // every indexed map file whose column is in the area.
    std::map<Point3, Json> map_files;
    // Every overmap file of the source world, parsed, by its path.
    std::map<RelPath, Json> overmaps;
    // NPC ids that finished missions name but that no source overmap holds.
    std::set<std::int64_t> stale_npc_ids;
    // Some gathered mission is of another type than a camp leadership change,
    // so its surroundings move by force.
    bool needs_area = false;
};

// Gathers everything the source character's missions need. `origin` is the
// source player's overmap tile; only its x and y are used. Reads the switches
// base_terrain, vehicles, npcs and monsters_and_pets of `options`. The first
// refusal or read failure is thrown as Error.
MissionGathering collect_mission_migration(const WorldStorage& source, const Json& source_save,
                                           const Point3& origin, const ContentOptions& options);

// The source overmap held under `name`. Fails with "来源任务范围缺少大地图 {}"
// (the name) when the source world has no such overmap.
const Json& source_overmap(const MissionGathering& gathering, const RelPath& name);

}  // namespace corvane
