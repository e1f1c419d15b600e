#pragma once
// Moves the character and what belongs to it apart from the map: the player
// object, the NPCs that go with it, the world-time and position members of the
// character save, the active monsters, the identifier counters and factions of
// the target "master.gsav", and the side files beside the save.
//
// Each operation below is one stage of the migration and is called once per
// migration, in the order declared. Setting a member replaces it in place or
// appends it; removing one moves the object's last member into its place.
#include <string>
#include <string_view>

#include "core/json.h"
#include "migration/area.h"
#include "migration/coords.h"
#include "migration/gathering.h"
#include "migration/ids.h"
#include "migration/options.h"
#include "storage/rel_path.h"
#include "storage/world_storage.h"

namespace corvane {

// The failure of the steps that write members into the target "master.gsav"
// (the driver's mission merge, update_target_master, merge_factions) when the
// parsed file is no object.
inline constexpr std::string_view master_not_object = "target world file master.gsav is not a JSON object";

// Clears, in place, the state that ties a character (a save's "player" or an
// overmap NPC) to the place and world it leaves: targets, mounts, paths,
// queued work, vehicle control and grabbing. Fails with "character object"
// when the value is no object.
void scrub_character(Json& character);

// Gives every moving NPC a new character id (ascending old id), then every
// stale NPC id one of its own, so that finished missions never point at a
// character of the target world; warns about the stale ids. A moving NPC
// whose id is the source player's fails with
// "来源 NPC ID={id} 与来源角色 ID 重复，无法分配新编号".
void assign_npc_ids(const MissionGathering& gathering, IdAllocator& allocator, MigrationReport& report);

// Scrubs every moving NPC of the gathering in place and renumbers and shifts
// it by `square_offset`, ready to be placed into the target overmaps.
void prepare_moving_npcs(MissionGathering& gathering, IdAllocator& allocator, const Point3& square_offset);

// Where the character moves: the source area, the destination area (the
// source area shifted by the overmap-tile offset) and the offsets.
struct CharacterPlacement {
    const Area& source_area;
    const Area& destination;
    const MigrationOffsets& offsets;
};

// The source character, scrubbed, optionally stripped to its mission items,
// with its followers and camps carried over and its identifiers and position
// rewritten, becomes the target save's "player".
void transfer_player(const Json& source_save, Json& target_save, const CharacterPlacement& placement,
                     const EffectiveSwitches& switches, IdAllocator& allocator);

// Copies the world-time and tracker members of the source save and sets the
// overmap and submap position members ("om_x", "om_y", "levx", "levy",
// "levz") of the target save from the source's, shifted by the submap offset.
void transfer_save_members(const Json& source_save, Json& target_save, const MigrationOffsets& offsets);

// Rebuilds the target save's "active_monsters": with the monsters switch on,
// the target's monsters in the destination give way to the source's monsters
// of the source area, renumbered and shifted; each moved one is counted in
// `report.monsters`.
void transfer_active_monsters(const Json& source_save, Json& target_save, const CharacterPlacement& placement,
                              const EffectiveSwitches& switches, IdAllocator& allocator,
                              MigrationReport& report);

// Writes the target save into the target storage under `target_save`.
void write_target_save(WorldStorage& target, const RelPath& target_save, const Json& save);

// Writes the allocator's counters and the source world's missing factions
// into the parsed target "master.gsav", then writes it into the target storage.
void update_target_master(const WorldStorage& source, WorldStorage& target, Json& target_master,
                          const IdAllocator& allocator);

// Adds the source world's factions that the target lacks: for two objects the
// members whose keys it lacks, for two arrays the elements whose "id" it
// lacks. A target without "factions" gains the member with null.
void merge_factions(const Json& source_factions, Json& target_master);

// Copies the side files of the source save (same stem, suffixes "apu.json",
// "safemode.json", "auto_notes.json", "pt") over the target save's, then the
// mod platform file, refusing mods with per-character tasks and keeping the
// target world's own "base_velmora" record.
void transfer_side_files(const WorldStorage& source, WorldStorage& target, const RelPath& source_save,
                         const RelPath& target_save);

// The save file name without the part from its last "." on (the whole name
// when it has no "." or its last "." is its first character), invalid UTF-8
// replaced. Fails with "save name"
// when the path has no file name.
std::string save_stem(const RelPath& save);

}  // namespace corvane
