/*
 * Carries a character, its NPCs, nearby monsters, save members and side files from a source world
 * into a target world. Records are copied out of the source save, cleaned, moved by the
 * placement's offsets and given new ids through one shared IdAllocator, then put into the target's
 * JSON, which separate steps write out. NPC ids must be assigned before followers and records that
 * refer to them are remapped, and the master file is updated last, because it stores the
 * allocator's final counters.
 */
#include "migration/character.h"

#include <fmt/format.h>

#include <string>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "migration/coords.h"
#include "core/text.h"
#include "migration/filters.h"

namespace corvane {

namespace {

// Submaps along one side of an overmap (180 tiles of 2 x 2 submaps).
constexpr std::int64_t submaps_per_overmap = tiles_per_overmap * submaps_per_overmap_tile;

// The world-level mod record that belongs to its world and never moves.
constexpr std::string_view world_mod_key = "base_velmora";

// The object `value` for setting members: null becomes an empty object first;
// anything else that is no object is refused with `not_object`.
JsonObject& writable_object(Json& value, const std::string& not_object) {
    if (value.is_null()) value = JsonObject{};
    if (!value.is_object()) fail(not_object);
    return value.as_object();
}

// The member `key` of `object` for writing: a missing member is set to null first.
Json& writable_member(JsonObject& object, std::string_view key) {
    // The reference returned points into the object, so it must not be held across later
    // insertions there, which can move the members.
    if (Json* existing = object.if_contains(key)) return *existing;
    return object[key];
}

Json integer_point(std::int64_t x, std::int64_t y, std::int64_t z) { return JsonArray{x, y, z}; }

}  // namespace

// Drops links to things near the old position and resets work in progress. Both callers run it
// before remap_record, so the references removed here do not reach the remapping.
void scrub_character(Json& character) {
    if (!character.is_object()) fail("character object");
    JsonObject& obj = character.as_object();
    for (std::string_view key :
         {"last_target", "last_target_type", "mounted_creature", "ammo_location", "shadow_npc"}) {
        remove_member(obj, key);
    }
    // These members are reset to empty arrays rather than removed; check_character_activity
    // accepts them only as arrays when present.
    set_member(obj, "omt_path", Json(JsonArray{}));
    set_member(obj, "backlog", Json(JsonArray{}));
    set_member(obj, "haul_list", Json(JsonArray{}));
    set_member(obj, "points_of_interest", Json(JsonArray{}));
    // Despite its name this member must be an activity object with a string type, not an array, or
    // check_character_activity refuses the character.
    set_member(obj, "stashed_outbounds_backlog", Json(JsonObject{{"type", "ACT_NULL"}}));
    set_member(obj, "in_vehicle", Json(false));
    set_member(obj, "controlling_vehicle", Json(false));
    set_member(obj, "hauling", Json(false));
    set_member(obj, "grab_point", integer_point(0, 0, 0));
    set_member(obj, "grab_type", Json("OBJECT_NONE"));
}

void assign_npc_ids(const MissionGathering& gathering, IdAllocator& allocator, MigrationReport& report) {
    for (const auto& [source_id, npc] : gathering.npcs) {
        const std::int64_t id = require_integer_field(npc, "id");
        // Before any NPC is mapped the table holds only the source player: an
        // NPC with its id would become the target's own character.
        if (allocator.character_ids.contains(id)) {
            fail(fmt::format("来源 NPC ID={} 与来源角色 ID 重复，无法分配新编号", id));
        }
        map_character_id(allocator, id);
    }
    // Stale ids are mapped after the loop above, so they cannot take part in its clash test.
    // Mapping them first could make a present NPC with the same id look like the player.
    for (std::int64_t stale : gathering.stale_npc_ids) map_character_id(allocator, stale);
    if (!gathering.stale_npc_ids.empty()) {
        report.warnings.push_back(
            fmt::format("{} 个历史任务 NPC 已不在来源世界中；保留其失效关联并分配独立 ID，避免误指向新世界 NPC。",
                        gathering.stale_npc_ids.size()));
    }
}

// Changes the gathered NPCs in place. Ids are handed out by assign_npc_ids in a pass of its own,
// so with that pass done first a record may refer to an NPC that comes later in the list.
void prepare_moving_npcs(MissionGathering& gathering, IdAllocator& allocator, const Point3& square_offset) {
    for (auto& [source_id, npc] : gathering.npcs) {
        scrub_character(npc);
        remap_record(allocator, npc, square_offset);
    }
}

// Works on a copy of the source player and replaces the target's player only in the last
// statement, because the target player's camps are still read on the way. Trimming comes before
// remap_record, so items left behind do not pass through the remapping.
void transfer_player(const Json& source_save, Json& target_save, const CharacterPlacement& placement,
                     const EffectiveSwitches& switches, IdAllocator& allocator) {
    Json copy = member(source_save, "player");
    scrub_character(copy);
    JsonObject& player = copy.as_object();

    if (switches.strip) {
        set_member(player, "inv", Json(keep_mission_items(list(copy, "inv"))));
        // The worn items come either as an object holding a "worn" list or as a plain list; the
        // filtered result is stored in the same shape.
        if (const Json& worn = member(copy, "worn"); worn.is_object()) {
            JsonArray kept = keep_mission_items(list(worn, "worn"));
            set_member(player, "worn", Json(JsonObject{{"worn", std::move(kept)}}));
        } else {
            set_member(player, "worn", Json(keep_mission_items(as_list(worn))));
        }
        if (!references_missions(member(copy, "weapon"))) remove_member(player, "weapon");
    }

    set_member(player, "followers", Json(remap_followers(list(copy, "followers"), allocator)));

    // The target player's camps outside the destination stay; the source
    // player's camps of the source area follow it, shifted by whole tiles.
    JsonArray camps = drop_camps_in_area(list(member(target_save, "player"), "camps"), placement.destination);
    for (const Json& camp : list(copy, "camps")) {
        const Json& pos = member(camp, "pos");
        // Camp positions are in overmap tiles, hence unit 1. A position that does not read gives
        // false and its camp is skipped, so parse_point3 below gets readable points only.
        if (!area_contains(placement.source_area, pos, 1)) continue;
        const Point3 p = parse_point3(pos);
        Json moved = camp;
        // Only x and y move: a camp at [5, 7, 0] with dx = 3 and dy = -2 goes to [8, 5, 0]. The
        // checked additions refuse a result outside 64 bits.
        set_member(moved, "pos",
                   integer_point(checked_add(p.x, placement.offsets.dx), checked_add(p.y, placement.offsets.dy),
                                 p.z));
        camps.push_back(std::move(moved));
    }
    set_member(player, "camps", Json(std::move(camps)));

    remap_record(allocator, copy, placement.offsets.square);
    set_member(target_save, "player", std::move(copy));
}

void transfer_save_members(const Json& source_save, Json& target_save, const MigrationOffsets& offsets) {
    for (std::string_view key : {"turn", "calendar_start", "game_start", "initial_season", "kill_tracker",
                                 "stats_tracker", "achievements_tracker"}) {
        const Json& value = member(source_save, key);
        // A member that is null in the source leaves the target's own value in place.
        if (!value.is_null()) set_member(target_save, key, value);
    }

    const std::int64_t om_x = require_integer_field(source_save, "om_x");
    const std::int64_t levx = require_integer_field(source_save, "levx");
    const std::int64_t om_y = require_integer_field(source_save, "om_y");
    const std::int64_t levy = require_integer_field(source_save, "levy");
    // Absolute submap position, moved by the submap offset, then split again
    // into the overmap and the submap inside it.
    const std::int64_t x = checked_add(checked_add(checked_mul(om_x, submaps_per_overmap), levx), offsets.submap.x);
    const std::int64_t y = checked_add(checked_add(checked_mul(om_y, submaps_per_overmap), levy), offsets.submap.y);
    set_member(target_save, "om_x", Json(floor_div(x, submaps_per_overmap)));
    set_member(target_save, "om_y", Json(floor_div(y, submaps_per_overmap)));
    set_member(target_save, "levx", Json(floor_mod(x, submaps_per_overmap)));
    set_member(target_save, "levy", Json(floor_mod(y, submaps_per_overmap)));
    // The level is copied as it stands, since the offsets used here move the position only in x
    // and y.
    set_member(target_save, "levz", member(source_save, "levz"));
}

// With the monsters switch off the target's own list is kept; with it on, the target's monsters in
// the destination make way for those of the source area.
void transfer_active_monsters(const Json& source_save, Json& target_save, const CharacterPlacement& placement,
                              const EffectiveSwitches& switches, IdAllocator& allocator,
                              MigrationReport& report) {
    JsonArray monsters = as_list(member(target_save, "active_monsters"));
    if (switches.monsters) {
        monsters = drop_records_in_area(monsters, placement.destination);
        for (const Json& monster : list(source_save, "active_monsters")) {
            // The test comes before remap_record, while the location is still in source
            // coordinates. Locations are in map squares, so the unit is squares per overmap tile.
            if (!area_contains(placement.source_area, member(monster, "location"), squares_per_overmap_tile)) continue;
            Json moved = monster;
            remap_record(allocator, moved, placement.offsets.square);
            monsters.push_back(std::move(moved));
            ++report.monsters;
        }
    }
    set_member(target_save, "active_monsters", Json(std::move(monsters)));
}

void write_target_save(WorldStorage& target, const RelPath& target_save, const Json& save) {
    write_world_json(target, target_save, save);
}

// Adds the source factions the target lacks; where both have an entry, the target's is kept.
// Objects are compared by key and arrays by id, and merging happens only when both sides have the
// same shape.
void merge_factions(const Json& source_factions, Json& target_master) {
    if (!target_master.is_object()) fail(std::string(master_not_object));
    Json& target = writable_member(target_master.as_object(), "factions");
    if (source_factions.is_object() && target.is_object()) {
        JsonObject& into = target.as_object();
        for (const auto& entry : source_factions.as_object()) {
            if (!into.contains(entry.key())) into.emplace(entry.key(), entry.value());
        }
    } else if (source_factions.is_array() && target.is_array()) {
        JsonArray& into = target.as_array();
        for (const Json& faction : source_factions.as_array()) {
            // The test runs against the growing list, so a faction repeated in the source under
            // one id is appended once.
            if (!contains_same_id(into, faction)) into.push_back(faction);
        }
    }
}

// Stores the allocator's counters as they stand now, so each step that hands out ids has to run
// earlier. An id given out later would be at or beyond the stored next value and could be issued
// again by the game.
void update_target_master(const WorldStorage& source, WorldStorage& target, Json& target_master,
                          const IdAllocator& allocator) {
    if (!target_master.is_object()) fail(std::string(master_not_object));
    set_member(target_master, "next_npc_id", Json(allocator.next_npc_id));
    set_member(target_master, "next_item_uid", Json(allocator.next_item_uid));
    set_member(target_master, "next_monster_uid", Json(allocator.next_monster_uid));
    set_member(target_master, "next_vehicle_uid", Json(allocator.next_vehicle_uid));

    const Json source_master = read_world_json(source, "master.gsav");
    merge_factions(member(source_master, "factions"), target_master);
    write_world_json(target, "master.gsav", target_master);
}

std::string save_stem(const RelPath& save) {
    const std::string name = save.file_name();
    if (name.empty()) fail("save name");
    const auto dot = name.rfind('.');
    // Only the last extension is cut: "a.b.sav" gives "a.b". A name without a dot, or with its
    // only dot in front such as ".sav", is kept whole.
    if (dot == std::string::npos || dot == 0) return lossy_utf8(name);
    return lossy_utf8(std::string_view(name).substr(0, dot));
}

void transfer_side_files(const WorldStorage& source, WorldStorage& target, const RelPath& source_save,
                         const RelPath& target_save) {
    const std::string source_stem = save_stem(source_save);
    const std::string target_stem = save_stem(target_save);
    auto beside = [](const RelPath& save, const std::string& stem, std::string_view suffix) {
        return save.parent().join(RelPath(fmt::format("{}.{}", stem, suffix)));
    };

    for (std::string_view suffix : {"apu.json", "safemode.json", "auto_notes.json", "pt"}) {
        const RelPath from = beside(source_save, source_stem, suffix);
        // A side file missing from the source is skipped, which leaves a target file of that name
        // as it was.
        if (!world_file_exists(source, from)) continue;
        write_world_file(target, beside(target_save, target_stem, suffix), read_world_file(source, from));
    }

    const RelPath from = beside(source_save, source_stem, "lua_platform.json");
    if (!world_file_exists(source, from)) return;
    const RelPath to = beside(target_save, target_stem, "lua_platform.json");

    Json document = read_world_json(source, from);
    JsonObject& doc = writable_object(
        document, fmt::format("source world file {} is not a JSON object", from.text()));
    Json& mods = writable_member(doc, "mods");
    if (mods.is_object()) {
        for (const auto& entry : mods.as_object()) {
            const Json& tasks = member(entry.value(), "tasks");
            // A mod's tasks can hold references in a form of its own that the id mapping does not
            // know, so a non-empty list stops the transfer before this document is written.
            if (tasks.is_array() && !tasks.as_array().empty()) {
                fail(fmt::format("模组 {} 有角色持久任务，无法安全转换其自定义引用", std::string_view(entry.key())));
            }
        }
        // The source's world record goes even if the target has none to put in its place.
        remove_member(mods.as_object(), world_mod_key);
    }

    // The target world's own world-level record stays with it.
    if (world_file_exists(target, to)) {
        // The target's document has to be read before the write at the end replaces it.
        const Json target_document = read_world_json(target, to);
        const Json& target_mods = member(target_document, "mods");
        if (target_mods.is_object()) {
            if (const Json* own = target_mods.as_object().if_contains(world_mod_key)) {
                // A source without mods has null here, which becomes an empty object so that the
                // target's record can still be stored.
                JsonObject& into = writable_object(
                    mods, fmt::format("member mods of source world file {} is not a JSON object", from.text()));
                set_member(into, world_mod_key, *own);
            }
        }
    }

    write_world_json(target, to, document);
}

}  // namespace corvane
