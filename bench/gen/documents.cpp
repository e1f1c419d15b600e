/*
 * Turns a world plan into the text of its save files: overmaps, the character's save, the master
 * file and small side files. Overmaps and the character's save each seed a generator from the
 * plan's seed and fixed numbers, so their random values do not hang on the order in which files
 * are made. The uids do: writing items and monsters advances the shared counters. The master file
 * records those counters as the next free ids, so its text has to be made after all the others.
 * The helpers append fragments to one string and leave brackets open for each other.
 */
#include "documents.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

#include "catalogue.h"
#include "items.h"
#include "json_text.h"
#include "migration/coords.h"
#include "overmap_terrain.h"
#include "random.h"

namespace corvane::bench::gen {

namespace {

const char* const recipes[] = {"makeshift_knife", "torch", "splint", "bandages", "hotplate", "rope_30",
                               "tent_kit", "water_purifier", "leather_armor", "spear_knife", "crossbow",
                               "molotov", "pipebomb", "boiled_egg", "jerky", "flatbread", "solar_panel",
                               "battery_car", "duct_tape", "nail_bat", "fishing_rod", "canteen"};

// Zombie hordes roaming overmap (`ox`, `oy`).
void put_horde_map(std::string& s, Rng& r, const WorldPlan& plan, std::int64_t ox, std::int64_t oy) {
    // Corner of the overmap in squares, at 24 squares to a tile. The offsets up to 4319 below rest
    // on 180 tiles to an overmap: 180 * 24 = 4320. Overmap 2 thus starts at 8640, and overmap -1
    // covers -4320 to -1.
    const std::int64_t sx = ox * tiles_per_overmap * 24, sy = oy * tiles_per_overmap * 24;
    Comma comma(s);
    for (int i = static_cast<int>(r.range(6, 24)); i > 0; --i) {
        // The list is flat: each horde is six values in a row (position, group object, second
        // position, three numbers) with nothing around them. The separator is called once per
        // horde; the commas inside it are part of the literals, so a reader depends on this exact
        // order.
        comma();
        const Point3 at{sx + r.range(0, 4319), sy + r.range(0, 4319), 0};
        put_point(s, at);
        put(s, R"(,{{"type":"GROUP_ZOMBIE","population":{},"interest":{},"dying":false,"horde":true,)"
               R"("horde_behaviour":"city","diffuse":false,"target":)",
            r.range(4, 60), r.range(0, 100));
        // The target is not held inside the overmap: a horde near the edge may head for a
        // neighbour.
        put_point(s, at.x + r.range(-200, 200), at.y + r.range(-200, 200), 0);
        s += R"(,"monsters":[]},)";
        put_point(s, at.x + r.range(-48, 48), at.y + r.range(-48, 48), 0);
        put(s, ",{},{},{}", plan.turn - r.range(0, 100000), r.range(0, 3), r.range(1, 10));
    }
}

// What the character has seen and noted of the ground level.
void put_map_data(std::string& s, Rng& r) {
    s += R"({"z":0,"explored":[)";
    std::int64_t left = static_cast<std::int64_t>(overmap_layer_tiles);
    // The layer is stored as runs that alternate between unseen and seen, starting with unseen.
    bool seen = false;
    Comma comma(s);
    while (left > 0) {
        // The cap makes the runs add up to exactly one layer: with 250 tiles left and a draw of
        // 400, the last run is 250.
        const std::int64_t n = std::min(left, r.range(1, 400));
        comma();
        put(s, "[{},{}]", seen ? "true" : "false", n);
        seen = !seen;
        left -= n;
    }
    s += R"(],"notes":[)";
    // Counts down so that the last note is number 1, the one without a comma; a draw of 0 leaves
    // the array empty.
    for (int i = static_cast<int>(r.range(0, 8)); i > 0; --i) {
        put(s, R"({{"x":{},"y":{},"text":"Note {}"}}{})", r.range(0, 179), r.range(0, 179), i, i > 1 ? "," : "");
    }
    s += "]}";
}

// The monsters around the character, those that hunt it among them.
void put_active_monsters(std::string& s, Rng& r, const WorldPlan& plan, IdCounters& ids) {
    Comma comma(s);
    // A `mission` of -1 leaves the list of mission ids empty. Any `friendly` other than 0,
    // negative values included, puts the monster in the player's faction. The separator lies
    // outside the lambda, so all calls below build one list.
    auto monster = [&](const char* type, const Point3& at, std::int64_t mission, int friendly) {
        comma();
        put(s, R"({{"typeid":"{}","location":)", type);
        put_point(s, at);
        put(s, R"(,"uid":{},"hp":{},"friendly":{},"moves":0,"faction":"{}","wander_pos":)", ids.monster++,
            r.range(20, 120), friendly, friendly ? "player" : "zombie");
        put_point(s, at.x + r.range(-30, 30), at.y + r.range(-30, 30), 0);
        s += R"(,"goal":)";
        put_point(s, at.x + r.range(-10, 10), at.y + r.range(-10, 10), 0);
        s += R"(,"inv":[],"effects":{},"morale":0,"anger":0,"mission_ids":[)";
        if (mission >= 0) put(s, "{}", mission);
        s += "]}";
    };
    const Point3 p = plan.player_square;
    for (int i = static_cast<int>(r.range(10, 30)); i > 0; --i) {
        monster(r.pick(monsters), {p.x + r.range(-120, 120), p.y + r.range(-120, 120), 0}, -1, 0);
    }
    if (plan.source) monster("mon_dog", {p.x + 1, p.y, 0}, -1, -1);
    // Every hunted mission gets a monster of its own that carries the mission's uid, which ties
    // the two together.
    for (std::int64_t mission : plan.hunted) monster("mon_zombie_brute", {p.x + r.range(-20, 20), p.y + 20, 0}, mission, 0);
}

// What the player wears: clothes and a backpack that holds the first carried
// mission item.
void put_worn(std::string& s, Rng& r, const WorldPlan& plan, IdCounters& ids) {
    // Continues an object that already has members, hence the leading comma. The backpack is
    // spelled out here instead of going through `put_item`, so it takes its uid from the counter
    // itself.
    s += R"(,"worn":[)";
    put_item(s, r, ids, plan.turn, 0, -1, "jeans");
    s += ',';
    put_item(s, r, ids, plan.turn, 0, -1, "hoodie");
    s += ',';
    put(s, R"({{"typeid":"backpack","uid":{},"bday":{},"contents":{{"contents":[{{"pocket_type":2,"contents":[)",
        ids.item++, plan.turn - 800000);
    {
        Comma comma(s);
        for (int i = static_cast<int>(r.range(2, 8)); i > 0; --i) {
            comma();
            put_item(s, r, ids, plan.turn, 1);
        }
        // A carried uid has to be a key of `plan.missions`, because at() throws on an unknown one.
        if (!plan.carried.empty()) {
            comma();
            put_item(s, r, ids, plan.turn, 1, plan.carried.front(), plan.missions.at(plan.carried.front()).item);
        }
    }
    s += R"(],"_sealed":false,"allowed":true,"no_rigid":[]}]}}])";
}

// The player: a character with the mission items after the first in its
// inventory, what it wears, its missions, followers, camps and recipes.
void put_player(std::string& s, Rng& r, const WorldPlan& plan, IdCounters& ids) {
    s += R"("player":{)";
    MissionItems carried;
    // Starts at 1 because `put_worn` places the first item in the backpack; starting at 0 would
    // write that item twice. With uids 5, 8 and 9 carried, 5 is in the backpack and 8 and 9 are in
    // the inventory.
    for (std::size_t i = 1; i < plan.carried.size(); ++i) {
        carried.emplace_back(plan.carried[i], plan.missions.at(plan.carried[i]).item);
    }
    put_character_common(s, r, ids, plan.turn, plan.player_id, plan.player_name, plan.player_square, plan.source,
                         carried);
    put_worn(s, r, plan, ids);
    // Each list brings its own leading comma, so these calls can be reordered or extended, but
    // only after a first member.
    auto uid_list = [&](const char* key, const std::vector<std::int64_t>& uids) {
        put(s, R"(,"{}":[)", key);
        for (std::size_t i = 0; i < uids.size(); ++i) put(s, "{}{}", i ? "," : "", uids[i]);
        s += ']';
    };
    uid_list("active_missions", plan.active);
    uid_list("completed_missions", plan.completed);
    uid_list("failed_missions", plan.failed);
    // The mission shown as current is the first active one, or -1 when none is active.
    put(s, R"(,"active_mission":{})", plan.active.empty() ? -1 : plan.active.front());
    uid_list("followers", plan.followers);
    s += R"(,"camps":[)";
    if (plan.camp_tile) {
        s += R"({"name":"Ridge Camp","pos":)";
        put_point(s, *plan.camp_tile);
        s += '}';
    }
    s += R"(],"learned_recipes":[)";
    for (std::size_t i = 0; i < std::size(recipes); ++i) put(s, R"({}"{}")", i ? "," : "", recipes[i]);
    s += R"(],"proficiencies":{"known":["prof_knapping","prof_carving"],"learning":[]},)";
    s += R"("grab_point":[0,0,0],"grab_type":"OBJECT_NONE","power_level":"0 kJ","max_power_level":"0 kJ"})";
}

}  // namespace

std::string overmap_text(const WorldPlan& plan, std::int64_t ox, std::int64_t oy,
                         const std::vector<const NpcPlan*>& npcs, IdCounters& ids) {
    // The overmap's coordinates are part of the seed, so each overmap has its own sequence and can
    // be made alone.
    Rng r(seed_of(plan.seed, 31, ox, oy));
    std::string s;
    s.reserve(256 * 1024);
    s += R"({"layers":[)";
    put_overmap_layers(s, plan.seed, ox, oy);
    s += R"(],"region_id":"default","monster_groups":[],"cities":[)";
    for (int i = static_cast<int>(r.range(1, 3)); i > 0; --i) {
        put(s, R"({{"name":"{} {}","pos":[{},{}],"size":{}}}{})", r.pick(last_names),
            r.chance(50) ? "Springs" : "Falls", r.range(0, 179), r.range(0, 179), r.range(2, 16), i > 1 ? "," : "");
    }
    s += R"(],"connections_out":{"local_road":[)";
    for (int i = static_cast<int>(r.range(2, 6)); i > 0; --i) {
        put(s, "[{},{},0]{}", r.range(0, 179), r.range(0, 179), i > 1 ? "," : "");
    }
    s += R"(]},"radios":[)";
    put(s, R"({{"x":{},"y":{},"strength":{},"type":"broadcast","message":"This is a recorded emergency message."}})",
        r.range(0, 359), r.range(0, 359), r.range(20, 120));
    s += R"(],"monster_map":[],"tracked_vehicles":[],"scent_traces":[],"npcs":[)";
    // Without a camp, a camp worker is written as assigned to this point, which has `nowhere` on
    // all three axes.
    const Point3 camp = plan.camp_tile.value_or(Point3{nowhere, nowhere, nowhere});
    for (std::size_t i = 0; i < npcs.size(); ++i) {
        if (i) s += ',';
        // Each NPC draws from a generator seeded with its id. Its random values therefore stay the
        // same wherever it stands in the list, and `r` does not move on here, so adding an NPC
        // leaves the hordes and map data below unchanged. Only the item uids still depend on the
        // order.
        Rng npc_rng(seed_of(plan.seed, 41, npcs[i]->id));
        put_npc(s, npc_rng, ids, plan.turn, *npcs[i], camp);
    }
    s += R"(],"camps":[)";
    // Both axes must match, so the camp is written into the one overmap that contains it and not
    // into every overmap of the world.
    if (plan.camp_tile && overmap_of_tile(camp.x) == ox && overmap_of_tile(camp.y) == oy) {
        s += R"({"name":"Ridge Camp","pos":)";
        put_point(s, camp);
        s += R"(,"bb_pos":[6,6,0],"sort_points":[],"expansions":[{"dir":"[B]","type":"faction_base_camp_0",)"
             R"("provides":[],"in_progress":[]}],"fuel_types":[],"loot_validated":true})";
    }
    s += R"(],"overmap_special_placements":[],"mapgen_arg_storage":{},"horde_map":[)";
    put_horde_map(s, r, plan, ox, oy);
    s += R"(],"map_data":[)";
    put_map_data(s, r);
    s += "]}";
    return s;
}

std::string character_save_text(const WorldPlan& plan, IdCounters& ids) {
    Rng r(seed_of(plan.seed, 51));
    // Floor division keeps negative positions right: square -1 lies in submap -1, where plain
    // division would give 0.
    const std::int64_t sx = floor_div(plan.player_square.x, squares_per_submap);
    const std::int64_t sy = floor_div(plan.player_square.y, squares_per_submap);
    constexpr std::int64_t per_overmap = tiles_per_overmap * submaps_per_overmap_tile;
    std::string s;
    // The submap position is split into the overmap and the place within it, so that om *
    // per_overmap + lev gives it back. Submap -1 becomes overmap -1 and level position per_overmap
    // - 1.
    put(s,
        R"({{"savegame_loading_version":{},"turn":{},"calendar_start":0,"game_start":0,"initial_season":"SPRING",)"
        R"("auto_travel_mode":false,"run_mode":1,"mostseen":0,"levx":{},"levy":{},"levz":0,"om_x":{},"om_y":{},)"
        R"("grscent":"","typescent":"","active_monsters":[)",
        save_version, plan.turn, floor_mod(sx, per_overmap), floor_mod(sy, per_overmap), floor_div(sx, per_overmap),
        floor_div(sy, per_overmap));
    put_active_monsters(s, r, plan, ids);
    s += R"(],"stair_monsters":[],"kill_tracker":{"kills":{)";
    for (std::size_t i = 0; i < std::size(monsters); ++i) {
        put(s, R"({}"{}":{})", i ? "," : "", monsters[i], plan.source ? r.range(0, 400) : 0);
    }
    put(s, R"(}},"npc_kills":[]}},"stats_tracker":{{"data":{{"avatar_moves":{{"count":{}}}}}}},)",
        plan.turn - 5256000);
    s += R"("achievements_tracker":{"enabled_achievements":[],"initial_achievements":[],"achievements_status":{}},)";
    put_player(s, r, plan, ids);
    // Closes the save itself; `put_player` has already closed the player.
    s += '}';
    return s;
}

// Only reads the counters. They are raised after each use, so each holds the first number not yet
// given out; text made later with the same counters would use ids that this file still calls free.
std::string master_text(const WorldPlan& plan, const IdCounters& ids) {
    std::string s;
    put(s,
        R"({{"next_mission_id":{},"next_npc_id":{},"next_item_uid":{},"next_monster_uid":{},"next_vehicle_uid":{},)",
        ids.mission, ids.npc, ids.item, ids.monster, ids.vehicle);
    s += R"("active_missions":[)";
    // The missions are walked without an index, so a flag tells the first one, which takes no
    // comma.
    bool first = true;
    for (const auto& [uid, mission] : plan.missions) {
        if (!first) s += ',';
        first = false;
        put_mission(s, mission, plan.turn);
    }
    s += R"(],"factions":[)";
    // The last faction depends on `plan.source`, so a source world and another world share four
    // factions and differ in one.
    const char* const factions[] = {"your_followers", "free_merchants", "old_guard", "tacoma_commune",
                                    plan.source ? "hells_raiders" : "lobby_beggars"};
    for (std::size_t i = 0; i < std::size(factions); ++i) {
        // The figures follow from the index, not from a generator, so they agree between worlds.
        // For i = 3: likes 21 % 20 = 1, respects 9, size 49, power 83.
        put(s, R"({}{{"id":"{}","name":"{}","likes_u":{},"respects_u":{},"known_by_u":true,"size":{},"power":{},)"
               R"("relations":{{"your_followers":{{"kill on sight":false,"share my stuff":{}}}}}}})",
            i ? "," : "", factions[i], factions[i], i * 7 % 20, i * 3 % 10, 10 + i * 13, 50 + i * 11,
            i == 0 ? "true" : "false");
    }
    put(s, R"(],"seed":{},"placed_unique_specials":["Refugee Center"],"weather":{{"lightning":false,"temperature":12}}}})",
        plan.seed % 1000000007);
    return s;
}

// The keys are file names made from `stem`, the values whole file contents. Only the Lua state
// depends on the plan: a source world has seen the intro and holds data of a second mod. The other
// three files are the same for every plan.
std::map<std::string, std::string> side_files(const WorldPlan& plan, const std::string& stem) {
    std::map<std::string, std::string> files;
    files[stem + ".apu.json"] =
        R"([{"rule":"*arrow*","active":true,"exclude":false},{"rule":"*battery*","active":true,"exclude":false}])";
    files[stem + ".safemode.json"] = R"([{"rule":"mon_zombie*","active":true,"whitelist":false,"attitude":0,"proximity":20}])";
    files[stem + ".auto_notes.json"] = R"({"discovered":["house","lab","s_gas"],"disabled":[]})";
    files[stem + ".lua_platform.json"] =
        plan.source ? R"({"version":1,"mods":{"base_velmora":{"tasks":[],"flags":{"seen_intro":true}},)"
                      R"("stats_through_seasons":{"tasks":[],"seasons":12}}})"
                    : R"({"version":1,"mods":{"base_velmora":{"tasks":[],"flags":{"seen_intro":false}}}})";
    return files;
}

}  // namespace corvane::bench::gen
