/*
 * Runs whole character migrations between two small worlds written to disk and checks the report,
 * the migrated files and the refusals. A test edits the in-memory Worlds, writes them out, opens a
 * storage on each and calls migrate_character; run_migration does the later steps and turns an
 * Error into text. A successful run leaves its output in the target storage, as overlay files and
 * dirty archives, so checks on the result read through that storage. An edit made after the worlds
 * are written no longer reaches the run.
 */
#include "migration/migrate.h"

#include <gtest/gtest.h>

#include "support/system.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "migration/activity.h"
#include "migration/coords.h"
#include "storage/world_tree.h"
#include "support/fixture_worlds.h"

namespace corvane {
namespace {

using test_support::FixtureSaveFolder;
using test_support::FixtureWorld;
using test_support::make_map_file;
using test_support::make_npc;
using test_support::parse_error_of;

Json j(const char* text) { return parse_json(text); }

// The last warning of every successful report here, with or without missions.
const char* const closing =
    "任务记录及关联内容已转换；营地管理和模组自定义持久任务仍需通过预检查。导航状态重置，车辆追踪需重新开启；裸穿保留带任务标记的物品。";
// Follows the mission lines when a mission needs its area and so brings content along that the
// switches left out.
const char* const area_text =
    "为保留任务进度及载具内的任务物品，任务依赖范围的地形、载具、NPC 与怪物将自动一并迁移。";

JsonObject& obj(Json& v) { return v.as_object(); }
// Expects `key` to hold an array already; a list that has to be created or replaced is assigned
// through obj instead.
JsonArray& arr(Json& v, const char* key) { return v.as_object()[key].as_array(); }

// The default fixture worlds with something of every kind around both players.
// Source: player 3 at square (60, 60, 0), tile (2, 2); target: player 7 at
// (300, 420, 0), tile (12, 17): the overmap-tile offset is (10, 15), so the
// source submap (4, 4, 0) lands on the target submap (24, 34, 0).
struct Worlds {
    FixtureSaveFolder saves;
    // These refer into `saves` of the same object. A copied Worlds would still point at the
    // original's worlds, so a test builds one in place and passes it by reference.
    FixtureWorld& source = saves.source;
    FixtureWorld& target = saves.target;

    // `levels`: the number of overmap layers; fewer make the terrain copy cheaper.
    explicit Worlds(std::int64_t levels = test_support::fixture_levels) {
        // Replaces the whole overmap, so it has to come before the NPCs, hordes and map data added
        // below, which would otherwise be lost.
        source.overmap_of_tile(2, 2) = test_support::make_overmap("field", levels);
        target.overmap_of_tile(12, 17) = test_support::make_overmap("forest", levels);
        // The target lies loose, so every file the migration writes shows in the overlay.
        target.archive_maps = target.archive_overmaps = target.write_dictionaries = false;

        Json& sp = source.player();
        obj(sp)["inv"] = j(R"([{"typeid": "rock", "uid": 101}])");
        obj(sp)["weapon"] = j(R"({"typeid": "knife", "uid": 102})");
        obj(sp)["followers"] = j("[5]");
        // Camp positions are in tiles. "Camp" lies on the player's tile and moves by (10, 15) to
        // [12, 17, 0]; "Lost" lies far from the tiles that move and is left out of the result.
        obj(sp)["camps"] = j(R"([{"name": "Camp", "pos": [2, 2, 0]}, {"name": "Lost", "pos": [90, 90, 0]}])");
        obj(sp)["active_missions"] = j("[1]");
        // This mission type does not pull in its surroundings, so the switches can be tested one
        // at a time. A type such as MISSION_RESCUE would bring terrain, vehicles, NPCs and
        // monsters along even with the switches off.
        obj(source.master())["active_missions"] = j(R"([{"uid": 1, "type_id": "MISSION_CAMP_LEADERSHIP_CHANGE",
            "player_id": 3, "status": "yet_to_start", "target": [2, 2, 0]}])");
        obj(source.master())["next_mission_id"] = 2;
        obj(source.master())["factions"] = j(R"([{"id": "your_followers"}, {"id": "old_guard"}])");
        // The dog is one square from the player and moves. The cat at x = 2400 is on tile 100,
        // outside tiles 1 to 3 around the player, and is left behind.
        obj(source.character())["active_monsters"] = j(R"([{"typeid": "mon_dog", "uid": 7, "location": [61, 61, 0]},
            {"typeid": "mon_cat", "uid": 8, "location": [2400, 0, 0]}])");
        Json& so = source.overmap_of_tile(2, 2);
        arr(so, "npcs").push_back(make_npc(5, "Rex", {50, 50, 0}));
        arr(so, "npcs").push_back(make_npc(6, "Far", {2400, 2400, 0}));
        // A flat list in which a group takes six elements, starting with its position. The first
        // group is near the player, the second is out of range, so a move must bring exactly six
        // elements.
        obj(so)["horde_map"] = j(R"([[40, 40, 0], {"group": "GROUP_ZOMBIE"}, [41, 41, 0], 1, 2, 3,
                                     [2400, 40, 0], {"group": "GROUP_FAR"}, [2400, 40, 0], 1, 2, 3])");
        Json& ssub = source.map_file(2, 2, 0).as_array()[0];
        obj(ssub)["items"] = j(R"([{"typeid": "rock", "uid": 201}])");
        obj(ssub)["vehicles"] = j(R"([{"name": "car", "uid": 11, "parts": [], "tracking_on": true}])");
        obj(ssub)["spawns"] = j(R"([["mon_zombie", 1, 5, 5, -1, -1]])");
        source.raw_files["alice.apu.json"] = "{\"apu\":\"source\"}";
        // base_velmora has an entry in both worlds, and the target's is the one kept; m has one in
        // the source alone and is carried over.
        source.raw_files["alice.lua_platform.json"] =
            R"({"mods":{"base_velmora":{"w":"source"},"m":{"tasks":[]}}})";

        Json& tp = target.player();
        // "Old" sits on the destination tile (12, 17) and is dropped from the player's camps;
        // "Far" lies outside the destination and stays.
        obj(tp)["camps"] = j(R"([{"name": "Old", "pos": [12, 17, 0]}, {"name": "Far", "pos": [50, 50, 0]}])");
        // The mission belongs to character 99 and not to player 7, and it stays. Its UID 1 is also
        // the source mission's, which therefore has to become 2.
        obj(target.master())["active_missions"] = j(R"([{"uid": 1, "type_id": "MISSION_GUARD",
            "player_id": 99, "status": "yet_to_start"}])");
        obj(target.master())["next_mission_id"] = 2;
        obj(target.character())["active_monsters"] = j(R"([{"typeid": "mon_owl", "uid": 3, "location": [301, 421, 0]},
            {"typeid": "mon_bat", "uid": 4, "location": [0, 0, 0]}])");
        Json& to = target.overmap_of_tile(12, 17);
        // Stands on tile (12, 17), inside the destination, so this NPC is removed when NPCs move
        // and stays when they do not.
        arr(to, "npcs").push_back(make_npc(9, "Guard", {300, 430, 0}));
        // Shares its id with the source's NPC Rex, which must take a new one.
        arr(to, "npcs").push_back(make_npc(5, "Away", {3000, 3000, 0}));
        obj(to)["horde_map"] = j(R"([[300, 420, 0], {"group": "GROUP_T"}, [300, 420, 0], 0, 0, 0])");
        obj(to)["map_data"] = j(R"([{"x": 1}])");
        Json& tsub = target.map_file(12, 17, 0).as_array()[0];
        obj(tsub)["vehicles"] = j(R"([{"name": "truck", "uid": 1, "parts": []}])");
        obj(tsub)["spawns"] = j(R"([["mon_t", 1, 1, 1, -1, -1]])");
        // A target map file outside the destination, whose item uid the
        // moved items must not repeat.
        Json far_file = make_map_file(20, 20, 0, "t_grass");
        obj(far_file.as_array()[0])["items"] = j(R"([{"typeid": "rock", "uid": 201}])");
        target.documents[map_file_path(20, 20, 0)] = far_file;
        target.raw_files["bob.safemode.json"] = R"({"safe":true})";
        target.raw_files["bob.lua_platform.json"] = R"({"mods":{"base_velmora":{"w":"target"}}})";
    }
};

// A migration run on storages of freshly written worlds.
struct Outcome {
    // Both storages are handed back because the changes are held there and the folders on disk are
    // not altered by the run.
    WorldStorage source;
    WorldStorage target;
    MigrationReport report;
    std::string error;  // empty on success
};

// Writes the worlds first unless `written` says they already are.
Outcome run_migration(Worlds& w, const ContentOptions& options, bool written = false) {
    // Passing true lets a caller take fingerprints between the writing of the worlds and the run.
    if (!written) w.saves.write();
    // Opened outside the try block, so an exception from opening a storage ends the test and is
    // not mistaken for a refusal by the migration.
    Outcome run{w.saves.open_source(), w.saves.open_target(), {}, {}};
    try {
        run.report = migrate_character(run.source, run.target, w.source.save, w.target.save, options);
    } catch (const Error& e) {
        // The full text includes the context in front of the message, such as "reading
        // master.gsav: ", which the tests compare as well.
        run.error = e.full_text();
    }
    return run;
}

std::vector<std::string> overlay_paths(const WorldStorage& storage) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : storage.overlay()) out.push_back(path.text());
    return out;
}

// Finds a submap by its "coordinates", not by its place in the file. The result refers into
// `map_file`, which must outlive it. If nothing matches, the result is a shared null value, so
// callers test is_object() before they look inside.
const Json& submap_at(const Json& map_file, const Point3& p) {
    for (const Json& submap : as_list(map_file)) {
        if (member(submap, "coordinates") == Json(JsonArray{p.x, p.y, p.z})) return submap;
    }
    static const Json none;
    return none;
}

std::vector<std::string> names(const JsonArray& list, const char* key = "name") {
    std::vector<std::string> out;
    // An entry without a string under `key` still gives a "?", so the result keeps the length of
    // the list and a malformed entry shows up in the comparison.
    for (const Json& e : list) out.emplace_back(get_string(member(e, key)).value_or("?"));
    return out;
}

using Names = std::vector<std::string>;

TEST(MigrateCharacter, SwitchCombinations) {
    struct Case {
        const char* name;
        ContentOptions options;
        std::uint64_t maps, vehicles, npcs, monsters;
    };
    // Vehicles and monster spawns are stored in the submaps, so either switch alone rewrites the
    // same nine map files as terrain does. NPCs are stored in the overmap and need no map file.
    const Case cases[] = {
        {"all off", {}, 0, 0, 0, 0},
        {"terrain and vehicles", {.base_terrain = true, .vehicles = true}, 9, 1, 0, 0},
        {"terrain only", {.base_terrain = true}, 9, 0, 0, 0},
        {"vehicles only", {.vehicles = true}, 9, 1, 0, 0},
        {"monsters only", {.monsters_and_pets = true}, 9, 0, 0, 2},
        {"terrain and monsters", {.base_terrain = true, .monsters_and_pets = true}, 9, 0, 0, 2},
        {"npcs only", {.npcs = true}, 0, 0, 1, 0},
        {"strip only", {.strip_equipment = true}, 0, 0, 0, 0},
        {"everything", {true, true, true, true, true}, 9, 1, 1, 2},
    };
    // One file per tile for the 3 by 3 tiles around the target player's tile (12, 17). The paths
    // are those of single files, which holds because the target is loose.
    const Names loose_maps = [] {
        Names out;
        for (std::int64_t x = 11; x <= 13; ++x)
            for (std::int64_t y = 16; y <= 18; ++y) out.push_back(map_file_path(x, y, 0).text());
        return out;
    }();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ContentOptions& o = c.options;
        Worlds w;
        Outcome run = run_migration(w, o);
        ASSERT_EQ(run.error, "");

        // Report.
        EXPECT_EQ(run.report.maps, c.maps);
        EXPECT_EQ(run.report.vehicles, c.vehicles);
        EXPECT_EQ(run.report.npcs, c.npcs);
        EXPECT_EQ(run.report.monsters, c.monsters);
        EXPECT_EQ(run.report.missions, 1u);
        EXPECT_EQ(run.report.extra_cells, 0u);
        EXPECT_EQ(run.report.warnings,
                  Names({"任务 MISSION_CAMP_LEADERSHIP_CHANGE（来源 UID=1，状态 yet_to_start）；目标大地图 (12,17,0)",
                         closing}));

        // Files written: the save, the world record, the destination's
        // overmap, the side files, and the map files when terrain, vehicles
        // or monsters move.
        std::set<std::string> expected = {"bob.sav", "master.gsav", "o.0.0", "bob.apu.json",
                                          "bob.lua_platform.json"};
        if (c.maps) expected.insert(loose_maps.begin(), loose_maps.end());
        const Names written = overlay_paths(run.target);
        EXPECT_EQ(std::set<std::string>(written.begin(), written.end()), expected);

        // The player takes the target player's id and place.
        const Json save = read_world_json(run.target, "bob.sav");
        const Json& player = member(save, "player");
        EXPECT_EQ(member(player, "id"), Json(7));
        EXPECT_EQ(member(player, "name"), Json("Alice"));
        EXPECT_EQ(member(player, "location"), j("[300, 420, 0]"));
        // The source's UID 1 is taken in the target, whose counter stands at 2.
        EXPECT_EQ(member(player, "active_missions"), j("[2]"));
        // Rex's id 5 belongs to Away in the target, so Rex becomes 8, the next free character id.
        // With NPCs off Rex does not move, and the follower entry is dropped so that 5 cannot come
        // to mean Away.
        EXPECT_EQ(member(player, "followers"), o.npcs ? j("[8]") : j("[]"));
        EXPECT_EQ(member(player, "camps"), j(R"([{"name": "Far", "pos": [50, 50, 0]},
            {"name": "Camp", "pos": [12, 17, 0]}])"));
        if (o.strip_equipment) {
            EXPECT_EQ(member(player, "inv"), j("[]"));
            EXPECT_EQ(player.as_object().if_contains("weapon"), nullptr);
        } else {
            EXPECT_EQ(names(list(player, "inv"), "typeid"), Names{"rock"});
            // The rock had uid 101 in the source, so a value of 500 or more shows that it was
            // renumbered; a missing uid counts as 0 and fails.
            EXPECT_GE(get_integer(member(list(player, "inv")[0], "uid")).value_or(0), 500);
            EXPECT_EQ(member(member(player, "weapon"), "typeid"), Json("knife"));
        }
        EXPECT_EQ(member(save, "turn"), Json(5000));
        // levx and levy count submaps of 12 squares: 300 / 12 = 25 and 420 / 12 = 35.
        for (const auto& [key, value] : {std::pair{"om_x", 0}, {"levx", 25}, {"om_y", 0}, {"levy", 35}, {"levz", 0}}) {
            EXPECT_EQ(member(save, key), Json(value)) << key;
        }
        const JsonArray& monsters = list(save, "active_monsters");
        // With monsters moving, the owl at (301, 421) is cleared from the destination, while the
        // bat at (0, 0) is outside it and stays. The dog shifts by (240, 360) squares, from (61,
        // 61) to (301, 421).
        if (o.monsters_and_pets) {
            EXPECT_EQ(names(monsters, "typeid"), Names({"mon_bat", "mon_dog"}));
            EXPECT_EQ(member(monsters[1], "location"), j("[301, 421, 0]"));
            EXPECT_EQ(member(monsters[1], "uid"), Json(60));
        } else {
            EXPECT_EQ(names(monsters, "typeid"), Names({"mon_owl", "mon_bat"}));
        }

        // The world record: counters, missions, factions.
        const Json master = read_world_json(run.target, "master.gsav");
        // The NPC and vehicle counters go up only when something took an id from them. The mission
        // counter goes from 2 to 3 in every row, since missions move whatever the switches say.
        EXPECT_EQ(member(master, "next_npc_id"), Json(o.npcs ? 9 : 8));
        EXPECT_EQ(member(master, "next_vehicle_uid"), Json(o.vehicles ? 31 : 30));
        EXPECT_EQ(member(master, "next_mission_id"), Json(3));
        EXPECT_EQ(names(list(master, "active_missions"), "type_id"),
                  Names({"MISSION_GUARD", "MISSION_CAMP_LEADERSHIP_CHANGE"}));
        EXPECT_EQ(member(list(master, "active_missions")[1], "player_id"), Json(7));
        EXPECT_EQ(names(list(master, "factions"), "id"), Names({"your_followers", "old_guard"}));

        // The destination's overmap.
        const Json overmap = read_world_json(run.target, "o.0.0");
        EXPECT_EQ(names(list(overmap, "npcs")), o.npcs ? Names({"Away", "Rex"}) : Names({"Guard", "Away"}));
        if (o.npcs) {
            // Rex keeps the same distance from the player: 50 + 240 = 290 and 50 + 360 = 410.
            EXPECT_EQ(member(list(overmap, "npcs")[1], "location"), j("[290, 410, 0]"));
        }
        // Six elements are one group. With monsters on, the source's near group stands in place of
        // the target's, moved from (40, 40) to (280, 400); otherwise the target's own group
        // remains.
        EXPECT_EQ(list(overmap, "horde_map").size(), 6u);
        EXPECT_EQ(list(overmap, "horde_map")[0], o.monsters_and_pets ? j("[280, 400, 0]") : j("[300, 420, 0]"));
        EXPECT_EQ(member(overmap, "map_data"), o.base_terrain ? j("[]") : j(R"([{"x": 1}])"));
        for (const Json& layer : list(overmap, "layers")) {
            const auto tiles = decode_overmap_layer(layer);
            // Tile (12, 17) is inside the copied tiles 11 to 13; (14, 17), checked next, is just
            // past their edge and must keep the target's terrain in every layer.
            EXPECT_EQ(tiles[layer_tile_index(12, 17)], Json(o.base_terrain ? "field" : "forest"));
            EXPECT_EQ(tiles[layer_tile_index(14, 17)], Json("forest"));
        }

        // The destination submap of the source submap with content.
        if (c.maps) {
            const Json file = read_world_json(run.target, map_file_path(12, 17, 0));
            const Json& sub = submap_at(file, {24, 34, 0});
            ASSERT_TRUE(sub.is_object());
            EXPECT_EQ(member(sub, "terrain"), o.base_terrain ? j(R"([["t_dirt", 144]])") : j(R"([["t_grass", 144]])"));
            // Items on the ground go with the terrain switch. Moving vehicles or monsters alone
            // leaves ground and items as the target had them.
            EXPECT_EQ(names(list(sub, "items"), "typeid"), o.base_terrain ? Names{"rock"} : Names{});
            EXPECT_EQ(names(list(sub, "vehicles")), o.vehicles ? Names{"car"} : Names{"truck"});
            if (o.vehicles) {
                EXPECT_EQ(member(list(sub, "vehicles")[0], "uid"), Json(30));
                // It was true in the source. Tracking is turned off on the way, as the closing
                // warning tells the user.
                EXPECT_EQ(member(list(sub, "vehicles")[0], "tracking_on"), Json(false));
            }
            EXPECT_EQ(list(sub, "spawns").at(0).as_array().at(0), Json(o.monsters_and_pets ? "mon_zombie" : "mon_t"));
        }

        // Side files: the source's move, the target's others stay.
        EXPECT_EQ(read_world_file(run.target, "bob.apu.json"), "{\"apu\":\"source\"}");
        EXPECT_EQ(read_world_file(run.target, "bob.safemode.json"), R"({"safe":true})");
        EXPECT_EQ(read_world_file(run.target, "bob.lua_platform.json"),
                  R"({"mods":{"m":{"tasks":[]},"base_velmora":{"w":"target"}}})");

        // The source storage is only read.
        EXPECT_TRUE(run.source.overlay().empty());
        // A change to a packed file marks its archive dirty without needing an overlay entry, so
        // both places are checked.
        for (const auto& [path, record] : run.source.archives()) EXPECT_FALSE(record.dirty) << path.text();
    }
}

// Every file the storage would write, by path: the overlay and the entries
// of its dirty archives.
std::map<std::string, std::string> written_files(const WorldStorage& storage) {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : storage.overlay()) out[path.text()] = bytes;
    for (const auto& [path, record] : storage.archives()) {
        if (!record.dirty || !record.entries) continue;
        // The archive's path goes in front so that entries of the same name in two archives stay
        // apart.
        for (const auto& [name, bytes] : *record.entries) out[path.text() + ":" + name] = bytes;
    }
    return out;
}

TEST(MigrateCharacter, RepeatableAndLeavesTheSourceAlone) {
    for (bool archived : {false, true}) {
        SCOPED_TRACE(archived ? "archived target" : "loose target");
        Worlds w(1);
        w.target.archive_maps = w.target.archive_overmaps = w.target.write_dictionaries = archived;
        const ContentOptions everything{true, true, true, true, false};
        Outcome first = run_migration(w, everything);
        ASSERT_EQ(first.error, "");
        const WorldFingerprint source_print = world_fingerprint(w.saves.source_path());
        const WorldFingerprint target_print = world_fingerprint(w.saves.target_path());

        // A second pair of storages on the same folders. Equal reports and bytes show that new ids
        // are handed out in a repeatable way and that the first run left nothing behind to change
        // the second.
        WorldStorage source = w.saves.open_source();
        WorldStorage target = w.saves.open_target();
        const MigrationReport second =
            migrate_character(source, target, w.source.save, w.target.save, everything);
        EXPECT_EQ(second, first.report);
        EXPECT_EQ(written_files(target), written_files(first.target));
        // Without this, two empty maps would pass the comparison above.
        EXPECT_FALSE(written_files(target).empty());
        EXPECT_TRUE(written_files(source).empty());
        EXPECT_EQ(world_fingerprint(w.saves.source_path()), source_print);
        EXPECT_EQ(world_fingerprint(w.saves.target_path()), target_print);
    }
}

// Calls `visit` on every object of `value`, at any depth.
void visit_objects(const Json& value, const std::function<void(const JsonObject&)>& visit) {
    if (const auto* a = value.if_array()) {
        for (const Json& e : *a) visit_objects(e, visit);
    } else if (const auto* o = value.if_object()) {
        // An object is visited before the objects inside it, and the walk then goes on into its
        // members, so nested items are reached too.
        visit(*o);
        for (const auto& m : *o) visit_objects(m.value(), visit);
    }
}

TEST(MigrateCharacter, TargetWorldReadsBackConsistent) {
    for (const ContentOptions& options : {ContentOptions{}, ContentOptions{true, true, true, true, true}}) {
        Worlds w(1);
        w.target.archive_maps = w.target.archive_overmaps = w.target.write_dictionaries = true;
        Outcome run = run_migration(w, options);
        ASSERT_EQ(run.error, "");
        write_changed_archives(run.target);

        const WorldStorage back = w.saves.open_target();
        EXPECT_NO_THROW(check_character_activities(back));
        // Multisets, because a plain set would swallow the very duplicates the count below looks
        // for. Players and NPCs go into one collection, since a player and an NPC must not share
        // an id either.
        std::multiset<std::int64_t> missions, characters, items;
        for (const RelPath& path : list_world_files(back)) {
            const auto ext = path.extension();
            // Archives and dictionaries are not JSON documents and would fail to parse.
            if (ext == "zzip" || ext == "dict") continue;
            Json doc;
            ASSERT_NO_THROW(doc = read_world_json(back, path)) << path.text();
            if (path == RelPath("master.gsav")) {
                for (const Json& m : list(doc, "active_missions")) missions.insert(*get_integer(member(m, "uid")));
            }
            if (ext == "sav") characters.insert(*get_integer(member(member(doc, "player"), "id")));
            // Overmap files are known by their prefix, as the extension of a name like o.0.0 is
            // just a coordinate.
            if (path.file_name().starts_with("o.")) {
                for (const Json& npc : list(doc, "npcs")) characters.insert(*get_integer(member(npc, "id")));
            }
            visit_objects(doc, [&](const JsonObject& o) {
                auto uid = o.if_contains("uid") ? get_integer(o.at("uid")) : std::nullopt;
                // Several kinds of object have a "uid", and only item uids are wanted here.
                // Missions have "type_id" and no "typeid", vehicles have "parts", and the active
                // monsters have a "location". Uids of zero or less are left out of the uniqueness
                // check.
                if (uid && *uid > 0 && o.contains("typeid") && !o.contains("parts") && !o.contains("location")) {
                    items.insert(*uid);
                }
            });
        }
        for (const auto* set : {&missions, &characters, &items}) {
            // An empty collection would pass the uniqueness loop without checking anything.
            EXPECT_FALSE(set->empty());
            for (std::int64_t v : *set) EXPECT_EQ(set->count(v), 1u) << v;
        }
        // Every file the migration wrote is among them and parses.
        for (const auto& [path, bytes] : run.target.overlay()) {
            if (path.extension() == "zzip") continue;
            EXPECT_NO_THROW(read_world_json(back, path)) << path.text();
        }
    }
}

TEST(MigrateCharacter, FailuresLeaveBothWorldsUntouched) {
    struct Case {
        const char* name;
        std::function<void(Worlds&)> edit;
        ContentOptions options;
        std::string expected;  // the full error text, or its start when it ends with "…"
    };
    // Each row spoils one thing in worlds that would otherwise migrate. The two rows at an
    // overmap's border rest on the 3 by 3 tiles around a player: from tile 179 they reach x = 180,
    // on the next overmap, and from tile 0 they reach x = -1, on o.-1.0.
    const Case cases[] = {
        {"compatibility refused", [](Worlds& w) { obj(w.source.character())["savegame_loading_version"] = 38; }, {},
         "存档版本不一致"},
        {"unreadable world record",
         [](Worlds& w) {
             w.target.documents.erase("master.gsav");
             w.target.raw_files["master.gsav"] = "{";
         },
         {}, "reading master.gsav: " + parse_error_of("{")},
        {"source location no point", [](Worlds& w) { obj(w.source.player())["location"] = j("[1, 2]"); }, {},
         "expected 3D coordinate"},
        {"target location no point", [](Worlds& w) { obj(w.target.player())["location"] = j("[1, 2.5, 0]"); }, {},
         "y"},
        {"gathering refuses", [](Worlds& w) {
             // An entry in the overmap's own camp list is a real camp and stops the migration,
             // unlike entries in the player's list, which are moved. [3, 3, 0] is the corner of
             // the tiles taken, 1 to 3 each way.
             arr(w.source.overmap_of_tile(2, 2), "camps").push_back(j(R"({"name": "Home", "pos": [3, 3, 0]})"));
         }, {}, "迁移范围包含实际营地 \"Home\"，营地管理系统尚不支持转换"},
        {"target overmap not generated",
         [](Worlds& w) { obj(w.target.player())["location"] = j("[4296, 420, 0]"); },  // tile (179, 17)
         {}, "目标任务地点大地图 (180,16) 尚未生成，请先在目标世界探索对应范围后重试: …"},
        {"source overmap missing",
         [](Worlds& w) { obj(w.source.player())["location"] = j("[12, 60, 0]"); },  // tile (0, 2)
         {}, "来源任务范围缺少大地图 o.-1.0"},
        {"real camp in destination",
         [](Worlds& w) {
             // The corner of the destination, which covers tiles 11 to 13 by 16 to 18, so this
             // also checks that the edge counts as inside.
             arr(w.target.overmap_of_tile(12, 17), "camps").push_back(j(R"({"name": "Base", "pos": [13, 18, 0]})"));
         },
         {}, "目标覆盖范围包含实际营地 \"Base\"，暂不支持覆盖其管理数据"},
        {"world record no object",
         [](Worlds& w) { w.target.documents["master.gsav"] = j("[]"); }, {},
         "target world file master.gsav is not a JSON object"},
        {"mission uid overflow",
         [](Worlds& w) {
             // One past the highest UID does not fit in an int64, so no UID is left for the source
             // mission.
             arr(w.target.master(), "active_missions")[0].as_object()["uid"] = INT64_MAX;
         },
         {}, "任务 UID 溢出"},
        {"no source map data", [](Worlds& w) {
             for (auto it = w.source.documents.begin(); it != w.source.documents.end();) {
                 // erase returns the iterator after the removed entry; the old one is invalid by
                 // then and could not be advanced.
                 it = it->first.extension() == "map" ? w.source.documents.erase(it) : std::next(it);
             }
         }, {.base_terrain = true}, "来源基地没有可读取的地图数据"},
        {"target map file unreadable",
         [](Worlds& w) {
             // With vehicles alone moving, the target keeps its own ground, so its map files have
             // to be read and not just replaced.
             w.target.documents.erase(map_file_path(12, 17, 0));
             w.target.raw_files[map_file_path(12, 17, 0)] = "[";
         },
         {.vehicles = true}, "reading maps/0.0.0/12.17.0.map: " + parse_error_of("[")},
        {"vertical extents differ",
         [](Worlds& w) { obj(w.source.overmap_of_tile(2, 2))["layers"].as_array().push_back(JsonArray{}); },
         {.base_terrain = true}, "world vertical extents differ"},
        {"source layers", [](Worlds& w) { obj(w.source.overmap_of_tile(2, 2)).erase("layers"); },
         {.base_terrain = true}, "source layers"},
        {"target layers", [](Worlds& w) { obj(w.target.overmap_of_tile(12, 17))["layers"] = JsonObject{}; },
         {.base_terrain = true}, "target layers"},
        {"target overmap no object", [](Worlds& w) { w.target.overmap_of_tile(12, 17) = j("[]"); },
         {.npcs = true}, "target overmap o.0.0 is not a JSON object"},
        {"target horde format",
         [](Worlds& w) { arr(w.target.overmap_of_tile(12, 17), "horde_map").push_back(1); },
         {.monsters_and_pets = true}, "target horde format"},
        {"unrecognised uid", [](Worlds& w) { arr(w.source.player(), "inv").push_back(j(R"({"uid": 5})")); },
         {}, "发现无法识别的 UID 对象，拒绝猜测其类型"},
        {"save position not numeric", [](Worlds& w) { obj(w.source.character())["levy"] = "5"; }, {},
         "missing numeric field levy"},
        {"mod with character tasks",
         [](Worlds& w) {
             // Unlike m in the default worlds, whose empty task list is accepted, this mod has one
             // task, and that is enough to refuse.
             w.source.raw_files["alice.lua_platform.json"] = R"({"mods":{"quests":{"tasks":[{"id":1}]}}})";
         },
         {}, "模组 quests 有角色持久任务，无法安全转换其自定义引用"},
        {"unparsable side platform file",
         [](Worlds& w) { w.source.raw_files["alice.lua_platform.json"] = "{"; }, {},
         "reading alice.lua_platform.json: " + parse_error_of("{")},
        // A source file that does not parse, as the gathering reads it, names the file.
        {"source overmap cut short, loose",
         [](Worlds& w) {
             // A loose file is named by its own path in the error. The next rows keep the packed
             // form, where the error names the archive and then the entry.
             w.source.archive_overmaps = false;
             // Cuts the text off before its end, so what is left is a valid beginning and the
             // parser reports it as incomplete.
             w.source.raw_files["o.0.0"] = to_compact(w.source.overmap_of_tile(2, 2)).substr(0, 70);
         },
         {}, "reading o.0.0: incomplete JSON"},
        {"source overmap too deep",
         [](Worlds& w) { w.source.raw_files["o.0.0"] = std::string(600, '[') + std::string(600, ']'); }, {},
         "reading overmaps/o.0.0.zzip: entry o.0.0: too deep"},
        {"source map file too deep",
         [](Worlds& w) {
             // The brackets balance, so nesting depth is the one reason to refuse the text.
             w.source.raw_files[map_file_path(2, 2, 0)] = std::string(600, '[') + std::string(600, ']');
         },
         {}, "reading maps/0.0.0.zzip: entry 2.2.0.map: too deep"},
        {"source map file too deep, loose",
         [](Worlds& w) {
             w.source.archive_maps = false;
             // One bracket more is opened than closed, but the depth limit is reached before the
             // end of the text and decides the message.
             w.source.raw_files[map_file_path(2, 2, 0)] = "[" + std::string(600, '[') + std::string(600, ']');
         },
         {}, "reading maps/0.0.0/2.2.0.map: too deep"},
        {"mission target out of range",
         [](Worlds& w) {
             // A double cannot hold 1e400, so the number cannot be set as a JSON value. A
             // nine-digit placeholder is written first and then replaced in the text. The expected
             // error names the coordinate, x, and not a syntax problem.
             obj(arr(w.source.master(), "active_missions")[0])["target"] = j("[987654321,0,0]");
             std::string text = to_compact(w.source.master());
             text.replace(text.find("987654321"), 9, "1e400");
             w.source.raw_files["master.gsav"] = text;
         },
         {}, "reading master.gsav: x"},
        {"activity check of the target world",
         [](Worlds& w) {
             // A second save in a subfolder, copied from the target's own and then given an array
             // as its activity. The migration refuses although this save is not the one being
             // replaced, so the check covers other saves of the target world too.
             Json other = w.target.character();
             obj(obj(other)["player"])["activity"] = j("[]");
             w.target.documents["sub/old.sav"] = other;
         },
         {}, "sub/old.sav 玩家格式错误: activity 必须是包含 type 的活动对象，不能是数组"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Worlds w(1);
        c.edit(w);
        w.saves.write();
        // Taken after the edits are on disk and before the run, so a difference can only come from
        // the migration. The run below is told that the worlds are written already.
        const WorldFingerprint source_print = world_fingerprint(w.saves.source_path());
        const WorldFingerprint target_print = world_fingerprint(w.saves.target_path());
        Outcome run = run_migration(w, c.options, true);
        const std::string expected = test_support::native_separators(c.expected);
        if (expected.ends_with("…")) {
            EXPECT_NE(run.error, "");
            // The ellipsis takes more than one byte in the string, so its length is measured and
            // not assumed to be one.
            EXPECT_TRUE(run.error.starts_with(expected.substr(0, expected.size() - std::string("…").size())))
                << run.error;
        } else {
            // A path the migration builds keeps its "/" on every system.
            EXPECT_EQ(test_support::native_separators(run.error), expected);
        }
        EXPECT_EQ(world_fingerprint(w.saves.source_path()), source_print);
        EXPECT_EQ(world_fingerprint(w.saves.target_path()), target_print);
    }
}

// The reference holds until the mission list is replaced, as give_missions does.
Json& only_mission(Worlds& w) { return arr(w.source.master(), "active_missions")[0]; }

// Gives the source player `count` missions of an ordinary type, UIDs 1 up.
void give_missions(Worlds& w, int count) {
    // The world's missions and the player's list of UIDs are built together so that they name the
    // same missions. None has a "target", so their report lines end without a place.
    JsonArray missions, uids;
    for (int uid = 1; uid <= count; ++uid) {
        missions.push_back(JsonObject{{"uid", uid}, {"type_id", fmt::format("MISSION_{}", uid)},
                                      {"player_id", 3}, {"status", "in_progress"}});
        uids.push_back(uid);
    }
    obj(w.source.master())["active_missions"] = std::move(missions);
    obj(w.source.player())["active_missions"] = std::move(uids);
}

// The lines expected for give_missions, in the same ascending order of UIDs.
Names mission_lines(int count) {
    Names out;
    for (int uid = 1; uid <= count; ++uid) {
        out.push_back(fmt::format("任务 MISSION_{}（来源 UID={}，状态 in_progress）", uid, uid));
    }
    return out;
}

Names concat(Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MigrateCharacter, EdgeCases) {
    const std::string leadership = "任务 MISSION_CAMP_LEADERSHIP_CHANGE（来源 UID=1，状态 yet_to_start）";
    // The report of the default worlds with all switches off, but for the warnings.
    auto plain = [](Names warnings, std::uint64_t extra_cells = 0) {
        MigrationReport r;
        r.missions = 1;
        r.extra_cells = extra_cells;
        r.warnings = std::move(warnings);
        return r;
    };
    // Everything a mission that needs its area brings along.
    auto forced = [](std::uint64_t missions, Names warnings) {
        // The same four counts as the row with every switch on in SwitchCombinations, although
        // these runs are given no switches at all.
        MigrationReport r{9, 1, 1, 2, missions, 0, std::move(warnings)};
        return r;
    };
    struct Case {
        const char* name;
        std::function<void(Worlds&)> edit;
        std::string error;  // empty: the migration succeeds with `report`
        MigrationReport report;
    };
    // A null `id` means that the member is removed. The rows show that an id must be stored as an
    // integer: 3.0 and "3" are refused just like a missing one.
    auto set_id = [](bool source, Json id) {
        return [source, id](Worlds& w) {
            Json& player = source ? w.source.player() : w.target.player();
            if (id.is_null()) {
                obj(player).erase("id");
            } else {
                obj(player)["id"] = id;
            }
        };
    };
    // Twelve missions are listed one by one; of 15, the other 3 are summed up in one line. A
    // target tile shifts by (10, 15), so [10, 20, 0] is reported as (20,35,0). Extra cells are
    // those of the 3 by 3 around a target that the player's own 3 by 3 lacks: all 9 for [10, 20,
    // 0], but 3 for [3, 2, 0], where only the column x = 4 is new. The target at 1000000000 gets
    // neither a place nor extra cells.
    const Case cases[] = {
        {"source id 3.0", set_id(true, Json(3.0)), "missing numeric field id", {}},
        {"source id string", set_id(true, Json("3")), "missing numeric field id", {}},
        {"source id missing", set_id(true, Json()), "missing numeric field id", {}},
        {"target id 7.0", set_id(false, Json(7.0)), "missing numeric field id", {}},
        {"target id string", set_id(false, Json("7")), "missing numeric field id", {}},
        {"target id missing", set_id(false, Json()), "missing numeric field id", {}},
        {"15 missions", [](Worlds& w) { give_missions(w, 15); }, "",
         forced(15, concat(mission_lines(12), {"另有 3 条关联任务一并转换。", area_text, closing}))},
        {"12 missions", [](Worlds& w) { give_missions(w, 12); }, "",
         forced(12, concat(mission_lines(12), {area_text, closing}))},
        {"target suffix", [](Worlds& w) { obj(only_mission(w))["target"] = j("[10, 20, 0]"); }, "",
         plain({leadership + "；目标大地图 (20,35,0)", closing}, 9)},
        {"target off the grid", [](Worlds& w) { obj(only_mission(w))["target"] = j("[1000000000, 0, 0]"); }, "",
         plain({leadership, closing})},
        {"no target", [](Worlds& w) { obj(only_mission(w)).erase("target"); }, "", plain({leadership, closing})},
        {"status missing", [](Worlds& w) { obj(only_mission(w)).erase("status"); }, "",
         plain({"任务 MISSION_CAMP_LEADERSHIP_CHANGE（来源 UID=1，状态 未知）；目标大地图 (12,17,0)", closing})},
        {"status not a string", [](Worlds& w) { obj(only_mission(w))["status"] = 5; }, "",
         plain({"任务 MISSION_CAMP_LEADERSHIP_CHANGE（来源 UID=1，状态 未知）；目标大地图 (12,17,0)", closing})},
        {"extra cells 3", [](Worlds& w) { obj(only_mission(w))["target"] = j("[3, 2, 0]"); }, "",
         plain({leadership + "；目标大地图 (13,17,0)", closing}, 3)},
        {"no mission, all off",
         [](Worlds& w) {
             // Both lists are emptied, as the player's would otherwise name a mission that the
             // world no longer has.
             obj(w.source.master())["active_missions"] = JsonArray{};
             obj(w.source.player())["active_missions"] = JsonArray{};
         },
         "", [] {
             MigrationReport r;
             r.warnings = {closing};
             return r;
         }()},
        {"mission that needs its area",
         [](Worlds& w) { obj(only_mission(w))["type_id"] = "MISSION_RESCUE"; }, "",
         forced(1, {"任务 MISSION_RESCUE（来源 UID=1，状态 yet_to_start）；目标大地图 (12,17,0)", area_text,
                    closing})},
        {"stale mission npc",
         [](Worlds& w) {
             // No NPC in the source has id 40. With the mission already finished, this gives a
             // warning and not an error.
             obj(only_mission(w))["npc_id"] = 40;
             obj(only_mission(w))["status"] = "success";
         },
         "", plain({"任务 MISSION_CAMP_LEADERSHIP_CHANGE（来源 UID=1，状态 success）；目标大地图 (12,17,0)",
                    "1 个历史任务 NPC 已不在来源世界中；保留其失效关联并分配独立 ID，避免误指向新世界 NPC。",
                    closing})},
        {"stale npc after the mission-area text",
         [](Worlds& w) {
             // Combines both conditions to fix the order of the warnings: mission lines, area
             // text, stale NPCs, closing.
             obj(only_mission(w))["type_id"] = "MISSION_RESCUE";
             obj(only_mission(w))["npc_id"] = 40;
             obj(only_mission(w))["status"] = "success";
         },
         "", forced(1, {"任务 MISSION_RESCUE（来源 UID=1，状态 success）；目标大地图 (12,17,0)", area_text,
                        "1 个历史任务 NPC 已不在来源世界中；保留其失效关联并分配独立 ID，避免误指向新世界 NPC。",
                        closing})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Worlds w(1);
        c.edit(w);
        Outcome run = run_migration(w, {});
        EXPECT_EQ(run.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(run.report, c.report);
        }
    }

    // A mission that needs its area leaves the strip switch as chosen.
    Worlds w(1);
    obj(only_mission(w))["type_id"] = "MISSION_RESCUE";
    Outcome run = run_migration(w, {});
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(names(list(member(read_world_json(run.target, "bob.sav"), "player"), "inv"), "typeid"),
              Names{"rock"});
    // The stale id took a character id of its own, after the target's.
    Worlds stale(1);
    obj(only_mission(stale))["npc_id"] = 40;
    obj(only_mission(stale))["status"] = "failure";
    run = run_migration(stale, {});
    ASSERT_EQ(run.error, "");
    const Json master = read_world_json(run.target, "master.gsav");
    // Index 1 is the moved mission, behind the target's own. The target's next character id is 8,
    // so 40 becomes 8 and the counter goes to 9.
    EXPECT_EQ(member(list(master, "active_missions")[1], "npc_id"), Json(8));
    EXPECT_EQ(member(master, "next_npc_id"), Json(9));
}

}  // namespace
}  // namespace corvane
