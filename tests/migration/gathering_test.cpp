/*
 * Builds small source worlds as JSON files in a temporary folder, runs collect_mission_migration
 * on them and checks the MissionGathering that comes back or the exact text of the refusal.
 * SourceWorld keeps the files in memory, so a test edits them first, and write() or gather() then
 * puts them on disk and opens the storage. The expected areas are 3 x 3 blocks of overmap tiles,
 * one tile being 24 map squares wide, and they grow as missions, NPCs, monsters and map files
 * refer to each other. The later tests cover refusals, error order across threads, the content
 * switches and the absence of writes.
 */
#include "migration/gathering.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "storage/world_tree.h"
#include "support/fixture_worlds.h"
#include "support/system.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

using test_support::error_of;

using test_support::TempDir;
using test_support::write_test_archive;
using test_support::write_test_file;

// A source world in a temporary folder: loose JSON files, the character save
// kept in memory. The player stands in overmap tile (0, 0).
struct SourceWorld {
    TempDir dir;
    // Keyed by path relative to the world folder. Tests change or erase entries here before
    // write(); an entry erased afterwards would still be on disk.
    std::map<std::string, Json> files;
    // Player id 4 is the owner that the missions' player_id is compared with, so a mission naming
    // 4 is the player's own and one naming 3 is refused.
    Json save = parse_json(R"({"player":{"id":4,"active_missions":[]},"active_monsters":[]})");
    ContentOptions options;

    // The smallest world the gathering accepts: a mission table and one overmap. The block around
    // tile (0, 0) also reaches into tiles with negative coordinates, whose overmaps are absent
    // here, and that alone is no error.
    SourceWorld() {
        files["master.gsav"] = parse_json(R"({"active_missions":[]})");
        files["o.0.0"] = parse_json(R"({"npcs":[],"camps":[],"horde_map":[]})");
    }

    // Adds a mission to the world table and makes the player refer to it.
    void add_player_mission(const std::string& mission) {
        Json m = parse_json(mission);
        files["master.gsav"].get_object()["active_missions"].get_array().push_back(m);
        // The player's list takes only the UID, while the table above holds the whole mission.
        // Tests that want a mission nobody refers to yet push into the table directly and skip
        // this step.
        save.get_object()["player"].get_object()["active_missions"].get_array().push_back(member(m, "uid"));
    }
    void add_npc(const std::string& npc, const std::string& overmap = "o.0.0") {
        // Needs an "npcs" array in the named overmap already. The constructor supplies one for
        // o.0.0 only, so a test using another overmap has to create its entry first.
        files[overmap].get_object()["npcs"].get_array().push_back(parse_json(npc));
    }
    // A map file at overmap tile (x, y, 0) whose submaps are given as JSON text.
    void add_map_file(std::int64_t x, std::int64_t y, const std::string& submaps) {
        files[to_path(map_file_path(x, y, 0))] = parse_json(submaps);
    }
    static std::string to_path(const RelPath& p) { return p.text(); }

    WorldStorage write() {
        // Only entries of `files` are written, so files a test has put straight into `dir` stay
        // and are seen by the storage opened next.
        for (const auto& [path, json] : files) write_test_file(dir / path, to_compact(json));
        return open_world_storage(dir.path());
    }
    MissionGathering gather() {
        // Written and opened anew on each call, so edits made since the last call are picked up.
        // The player's tile is fixed at the origin; a test that needs another one calls
        // collect_mission_migration itself.
        WorldStorage storage = write();
        return collect_mission_migration(storage, save, Point3{0, 0, 0}, options);
    }
};

// A submap at the corner of overmap tile (x, y, 0) with extra members.
std::string submap_at(std::int64_t x, std::int64_t y, const std::string& members = "") {
    // A tile is two submaps wide, so its corner submap has twice the tile's coordinates: tile (10,
    // 10) gives [20,20,0]. The extra members are pasted in as raw JSON text without surrounding
    // braces.
    std::string text = "{\"coordinates\":[" + std::to_string(2 * x) + "," + std::to_string(2 * y) + ",0]";
    if (!members.empty()) text += "," + members;
    return text + "}";
}

// Comparing as a vector also checks the order in which an Area is walked: by x first, then by y.
std::vector<TileColumn> columns(const Area& area) { return {area.begin(), area.end()}; }

template <class Map>
std::vector<typename Map::key_type> keys(const Map& m) {
    std::vector<typename Map::key_type> out;
    for (const auto& kv : m) out.push_back(kv.first);
    return out;
}

TEST(MissionGathering, NothingReferencedKeepsTheOriginBlockAndIndexesTheWorld) {
    SourceWorld w;
    // Lies far from the player's block and is still taken into the gathering's overmaps. Its NPC 9
    // is not gathered, since no mission leads to it.
    w.files["o.5.-2"] = parse_json(R"({"npcs":[{"id":9,"location":[1,1,0]}]})");
    // Not overmaps or map files: unreadable, so reading them would fail.
    for (const char* path : {"o.1.x", "o.1.99999999999999999999", "sub/o.1.2", "maps/a.txt", "maps/x/.map"}) {
        write_test_file(w.dir / path, "not json");
    }
    // Indexed under overmap tile (-2, 2, 0): in the area around (-1, 1).
    w.add_map_file(-2, 2, R"([{"coordinates":[-3,4,0]}])");
    // Tile (5, 5) is outside the block around (-1, 1), so this file must not show up in map_files.
    // In the file before it, submap x = -3 belongs to tile -2, because halving rounds down;
    // rounding toward zero would give -1.
    w.add_map_file(5, 5, "[" + submap_at(5, 5) + "]");
    // An empty submap list is accepted but yields no entry, although tile (0, 0), which names the
    // file, lies inside the area.
    w.add_map_file(0, 0, "[]");
    WorldStorage storage = w.write();

    // The player's level, 7, has no influence: the area consists of columns (x, y), and the
    // expected map file is on level 0.
    MissionGathering g = collect_mission_migration(storage, w.save, Point3{-1, 1, 7}, w.options);

    std::vector<TileColumn> block;
    for (std::int64_t x : {-2, -1, 0}) {
        for (std::int64_t y : {0, 1, 2}) block.push_back({x, y});
    }
    EXPECT_EQ(columns(g.area), block);
    EXPECT_TRUE(g.missions.empty());
    EXPECT_TRUE(g.npcs.empty());
    EXPECT_TRUE(g.stale_npc_ids.empty());
    EXPECT_FALSE(g.needs_area);
    EXPECT_EQ(keys(g.map_files), (std::vector<Point3>{{-2, 2, 0}}));
    // All overmaps of the world are kept, not just those touching the area, while the five
    // unreadable files with similar names are passed over.
    EXPECT_EQ(keys(g.overmaps), (std::vector<RelPath>{"o.0.0", "o.5.-2"}));
    EXPECT_EQ(to_compact(source_overmap(g, "o.5.-2")), R"({"npcs":[{"id":9,"location":[1,1,0]}]})");
    // Asking for an overmap the gathering does not hold is an error that names it, not an empty
    // result.
    EXPECT_EQ(error_of([&] { source_overmap(g, "o.1.-1"); }), "来源任务范围缺少大地图 o.1.-1");
}

// Mission 1 (the player's) has an item in a map file at tile (10, 10), outside
// the first area. That pulls the block around (10, 10) in; NPC 5, standing
// there and offering mission 2, joins in the next pass, and mission 2 in the
// pass after.
TEST(MissionGathering, FollowsReferencesAcrossPasses) {
    struct Case {
        const char* type;
        bool npcs_switch;
        bool needs_area;
        bool npc_joins;
    };
    // NPC 5 joins if the NPC switch is on or if a mission needs the area.
    // MISSION_CAMP_LEADERSHIP_CHANGE does not need it, which is why rows two and three differ only
    // by the switch. The name is compared with case, so the lower-case spelling in the last row
    // behaves like the ordinary mission in the first.
    const Case cases[] = {
        {"MISSION_GET_BOOK", false, true, true},
        {"MISSION_CAMP_LEADERSHIP_CHANGE", false, false, false},
        {"MISSION_CAMP_LEADERSHIP_CHANGE", true, false, true},
        {"mission_camp_leadership_change", false, true, true},
    };
    for (const auto& c : cases) {
        SourceWorld w;
        w.options.npcs = c.npcs_switch;
        w.add_player_mission(std::string(R"({"uid":1,"type_id":")") + c.type + R"("})");
        // Mission 2 is in the world table but not in the player's list, so the only way to reach
        // it is through NPC 5.
        w.files["master.gsav"].get_object()["active_missions"].get_array().push_back(
            parse_json(R"({"uid":2,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE"})"));
        w.add_map_file(10, 10,
                       "[" + submap_at(10, 10, R"("items":[{"typeid":"book","mission_id":1}])") + "]");
        // Square 250 / 24 = 10 rounded down, so the NPC stands in tile (10, 10) and is out of
        // reach until the map file has pulled that block in.
        w.add_npc(R"({"id":5,"name":"Ann","location":[250,250,0],"missions":[2]})");

        MissionGathering g = w.gather();

        EXPECT_EQ(g.needs_area, c.needs_area) << c.type;
        // Two separate blocks of nine: x and y from -1 to 1, and from 9 to 11. The item pulls its
        // block in for each row, also where neither the switch nor the mission type lets the NPC
        // join.
        EXPECT_EQ(g.area.size(), 18u) << c.type;
        EXPECT_TRUE(g.area.contains(TileColumn{11, 9})) << c.type;
        EXPECT_EQ(keys(g.map_files), (std::vector<Point3>{{10, 10, 0}})) << c.type;
        using Ids = std::vector<std::int64_t>;
        EXPECT_EQ(keys(g.npcs), c.npc_joins ? Ids({5}) : Ids()) << c.type;
        EXPECT_EQ(keys(g.missions), c.npc_joins ? Ids({1, 2}) : Ids({1})) << c.type;
        // The gathered mission is the table's text unchanged; renumbering and shifting are not
        // part of gathering.
        EXPECT_EQ(to_compact(g.missions.at(1)), std::string(R"({"uid":1,"type_id":")") + c.type + R"("})");
    }
}

TEST(MissionGathering, MissionLinksTargetsAndMonsters) {
    SourceWorld w;
    w.options.monsters_and_pets = true;
    // NPC 6 and the target each add a block. The values -1 for target_npc_id and bad_fac_id mean
    // no reference, and the numeric dimension 7 is not refused, unlike the text "moon" in the
    // Refusals test.
    w.add_player_mission(R"({"uid":1,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE","player_id":4,
        "npc_id":6,"target_npc_id":-1,"target":[999999999,0,0],"dimension":7,"good_fac_id":"f","bad_fac_id":-1})");
    // NPC 77 exists nowhere. Because the mission has ended, the link is recorded as stale instead
    // of refused; a status that is neither success nor failure is refused below. The target
    // coordinate 1000000000 counts as no place, whereas 999999999 above is still a real one.
    w.add_player_mission(R"({"uid":2,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE","player_id":-1,
        "npc_id":77,"status":"success","target":[1000000000,0,0],"dimension":"default"})");
    w.add_player_mission(R"({"uid":3,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE","target_npc_id":78,"status":"failure"})");
    for (int uid : {4, 5}) {
        w.files["master.gsav"].get_object()["active_missions"].get_array().push_back(
            parse_json(R"({"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE","uid":)" + std::to_string(uid) + "}"));
    }
    // Square -30 / 24 rounds down to tile -2. The assigned_camp lies beyond a billion and
    // therefore marks no camp, so the NPC is not refused as camp staff.
    w.add_npc(R"({"id":6,"location":[-30,0,0],"assigned_camp":[1000000001,0,0]})");
    // Square 2400 is tile 100, outside all blocks, and no mission names NPC 8, so it must be
    // missing from the result.
    w.add_npc(R"({"id":8,"location":[2400,0,0],"assigned_camp":null})");
    // An active monster carrying mission 1 far away pulls its block in; one
    // standing in the area adds mission 4; a horde entry (the second of two)
    // whose group carries mission 5 stands in the area.
    w.save.get_object()["active_monsters"] = parse_json(R"([
        {"location":[4800,4800,0],"mission_id":1},
        {"location":[5,5,0],"mission_ids":[4]},
        {"location":[9600,0,0],"mission_id":5}])");
    // A horde_map is one flat list with six values to an entry. The first entry is at square
    // 48000, tile 2000, and carries no mission, so it adds nothing; the second starts at the
    // seventh value.
    w.files["o.0.0"].get_object()["horde_map"] =
        parse_json(R"([[48000,0,0],"GROUP_A",0,0,0,0,[0,0,0],{"missions":[5]},0,0,0,0])");

    MissionGathering g = w.gather();

    EXPECT_FALSE(g.needs_area);
    EXPECT_EQ(keys(g.missions), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(keys(g.npcs), (std::vector<std::int64_t>{6}));
    EXPECT_EQ(g.stale_npc_ids, (std::set<std::int64_t>{77, 78}));
    // Blocks around the origin, NPC 6 (-2, 0), the target (999999999, 0), the
    // monster carrying mission 1 (200, 200) and, once the horde brought mission
    // 5 in, the monster carrying it (400, 0); the far target adds nothing.
    EXPECT_TRUE(g.area.contains(TileColumn{-3, 0}));
    EXPECT_TRUE(g.area.contains(TileColumn{1000000000, 1}));
    EXPECT_TRUE(g.area.contains(TileColumn{201, 199}));
    EXPECT_TRUE(g.area.contains(TileColumn{400, 0}));
    // This column would be present only if mission 2's target of 1000000000 had been given a
    // block.
    EXPECT_FALSE(g.area.contains(TileColumn{1000000001, 0}));
    // The 6 is NPC 6's block: it covers x from -3 to -1 and shares the column x = -1, three tiles,
    // with the block around the origin. The other blocks overlap nothing, giving 42 tiles.
    EXPECT_EQ(g.area.size(), 9u + 6u + 9u + 9u + 9u);
}

// Every refusal, each made by one change to an otherwise acceptable world.
TEST(MissionGathering, Refusals) {
    // MISSION_X is not the leadership type, so it needs the area. That makes the NPC, camp and
    // horde checks apply although the content switches are off by default.
    const char* mission_text = R"({"uid":1,"type_id":"MISSION_X"})";
    struct Case {
        const char* name;
        std::function<void(SourceWorld&)> edit;
        std::string message;
    };
    auto with_mission = [](const char* mission) {
        // The closure keeps just the pointer, which is fine for the string literals passed here; a
        // temporary string's text would be gone by the time the edit runs.
        return [=](SourceWorld& w) { w.add_player_mission(mission); };
    };
    auto with_npc = [mission_text](const char* npc) {
        return [=](SourceWorld& w) {
            w.add_player_mission(mission_text);
            w.add_npc(npc);
        };
    };
    // A message ending in '*' is compared as a prefix. Rows that add no mission, such as "npc id"
    // and "map file kind", show that the whole world is checked while it is indexed, before
    // anything refers to the broken part. An id of 5.0 is refused because a floating-point number
    // is not taken as a UID. The "camp" row gives its position in overmap tiles: (-1, 1) is in the
    // player's block and belongs to o.-1.0.
    const Case cases[] = {
        // The storage's own message, followed by the system's.
        {"unreadable master", [](SourceWorld& w) { w.files.erase("master.gsav"); }, "reading master.gsav: *"},
        {"mission table", [](SourceWorld& w) { w.files["master.gsav"] = parse_json(R"({"active_missions":{}})"); },
         "世界任务表格式错误"},
        {"player reference",
         [](SourceWorld& w) { w.save.get_object()["player"].get_object()["mission_id"] = 1.5; }, "任务 UID 格式错误"},
        {"npc id", [](SourceWorld& w) { w.add_npc(R"({"id":5.0})"); }, "任务 UID 格式错误"},
        {"duplicate npc",
         [](SourceWorld& w) {
             w.add_npc(R"({"id":5})");
             // The second NPC 5 is in another overmap, so an id has to be unique across the world
             // and not merely within one file. No mission mentions either NPC.
             w.files["o.1.0"] = parse_json(R"({"npcs":[{"id":5}]})");
         },
         "来源 NPC ID=5 重复"},
        {"map file kind", [](SourceWorld& w) { w.files["maps/0.0.0/9.9.0.map"] = parse_json("{}"); }, "地图块格式错误"},
        {"map coordinates", [](SourceWorld& w) { w.files["maps/0.0.0/9.9.0.map"] = parse_json("[{}]"); },
         "unsupported coordinate encoding"},
        {"missing mission", [](SourceWorld& w) { w.save.get_object()["player"].get_object()["mission_id"] = 9; },
         "来源任务 UID=9 缺失"},
        {"type", with_mission(R"({"uid":1,"type_id":3})"), "任务缺少 type_id"},
        {"owner", with_mission(R"({"uid":1,"type_id":"MISSION_X","player_id":3})"),
         "任务 MISSION_X (UID=1) 属于其他角色"},
        {"owner without player id",
         [](SourceWorld& w) {
             w.add_player_mission(R"({"uid":1,"type_id":"MISSION_X","player_id":4})");
             // With the player's id gone, player_id 4 matches nobody and the mission counts as
             // someone else's, though the same number is accepted while the save has it.
             w.save.get_object()["player"].get_object().erase("id");
         },
         "任务 MISSION_X (UID=1) 属于其他角色"},
        {"dimension", with_mission(R"({"uid":1,"type_id":"MISSION_X","dimension":"moon"})"),
         "任务 MISSION_X (UID=1) 位于其他维度"},
        {"faction", with_mission(R"({"uid":1,"type_id":"MISSION_X","good_fac_id":"a","bad_fac_id":2})"),
         "任务 MISSION_X (UID=1) 使用旧版数字派系引用，无法转换"},
        // A mission's target is read from the world mission table of master.gsav.
        {"target", with_mission(R"({"uid":1,"type_id":"MISSION_X","target":null})"),
         "reading master.gsav: unsupported coordinate encoding"},
        {"target out of range", with_mission(R"({"uid":1,"type_id":"MISSION_X","target":[1e400,0,0]})"),
         "reading master.gsav: x"},
        {"linked npc location",
         [](SourceWorld& w) {
             w.add_player_mission(R"({"uid":1,"type_id":"MISSION_X","npc_id":5})");
             w.add_npc(R"({"id":5,"location":[1,2]})");
         },
         "expected 3D coordinate"},
        {"linked npc missing", with_mission(R"({"uid":1,"type_id":"MISSION_X","target_npc_id":12,"status":"yes"})"),
         "任务 MISSION_X (UID=1) 关联 NPC ID=12 不在来源存档中"},
        {"camp job", with_npc(R"({"id":5,"name":"Ann","location":[0,0,0],"comp_mission_id":"c"})"),
         "NPC \"Ann\" 正在执行营地任务"},
        {"camp job without name", with_npc(R"({"id":5,"location":[0,0,0],"comp_mission_id":"c"})"),
         "NPC null 正在执行营地任务"},
        {"camp assignment", with_npc(R"({"id":5,"name":"A\"n","location":[0,0,0],"assigned_camp":[1000000000,0,0]})"),
         "NPC \"A\\\"n\" 关联营地管理，暂不能迁移"},
        {"camp assignment text", with_npc(R"({"id":5,"name":"Ann","location":[0,0,0],"assigned_camp":"here"})"),
         "NPC \"Ann\" 关联营地管理，暂不能迁移"},
        {"camp data in map file",
         [=](SourceWorld& w) {
             w.add_player_mission(mission_text);
             // Tile (1, -1) is in the player's block. Only the second submap holds camp data, so
             // looking at the first submap of a file would not be enough.
             w.add_map_file(1, -1, "[" + submap_at(1, -1) + "," + submap_at(1, -1, R"("camp":{})") + "]");
         },
         "任务范围的地图块 (1,-1,0) 包含实际营地管理数据"},
        {"monster location",
         [=](SourceWorld& w) {
             w.add_player_mission(mission_text);
             // The monster carries the player's mission but has no location, so there is no block
             // to add for it and the gathering has to stop.
             w.save.get_object()["active_monsters"] = parse_json(R"([{"mission_id":1}])");
         },
         "unsupported coordinate encoding"},
        {"horde map",
         [=](SourceWorld& w) {
             w.add_player_mission(mission_text);
             // Seven values do not divide into entries of six. The same list passes in
             // SwitchesOffLeaveContentAlone, where no mission needs the area and the monster
             // switch is off.
             w.files["o.0.0"].get_object()["horde_map"] = parse_json("[1,2,3,4,5,6,7]");
         },
         "来源怪物存档格式错误"},
        {"camp", [](SourceWorld& w) { w.files["o.-1.0"] = parse_json(R"({"camps":[{"name":"Base","pos":[-1,1,0]}]})"); },
         "迁移范围包含实际营地 \"Base\"，营地管理系统尚不支持转换"},
    };
    for (const auto& c : cases) {
        SourceWorld w;
        c.edit(w);
        std::string got = error_of([&] { w.gather(); });
        if (c.message.ends_with('*')) {
            EXPECT_TRUE(got.starts_with(c.message.substr(0, c.message.size() - 1))) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.message) << c.name;
        }
    }
}

// The source world is indexed archive by archive on several threads; the
// failure reported is still that of the first broken file in path order,
// whichever thread met its failure first. Forty archives of twelve map files,
// two of them broken.
TEST(MissionGathering, FirstFailureInPathOrderAmongManyArchives) {
    struct Broken {
        const char* name;
        std::string first;   // text of maps/0.1.0/0.1.0.map, or "" for a damaged archive
        std::string second;  // text of maps/9.3.0/9.3.0.map
        std::string message;
    };
    // Folder 0.1.0 comes before 9.3.0 in path order, so the error of `first` has to win. In "kind,
    // then syntax", for example, the wrong JSON kind is reported although the later file does not
    // even parse. The last row has no message because its text is taken from an actual read
    // further down.
    const Broken cases[] = {
        {"syntax, then kind", "[{\"coordinates\":[0,2,0]", "{}",
         test_support::native_separators("reading maps/0.1.0.zzip: entry 0.1.0.map: incomplete JSON")},
        {"kind, then syntax", "{}", "[{", "地图块格式错误"},
        {"reference, then coordinates", "[{\"coordinates\":[0,2,0],\"mission_id\":1.5}]", "[{}]",
         "任务 UID 格式错误"},
        {"repeated key, then reference",
         "[{\"coordinates\":[0,2,0]},{\"missions\":[1],\"missions\":[2.5]}]", "[{\"mission_id\":-0.5}]",
         "任务 UID 格式错误"},
        {"coordinates, then kind", "[{\"coordinates\":[0,2]}]", "7", "expected 3D coordinate"},
        {"damaged archive, then syntax", "", "[", ""},
    };
    for (const Broken& c : cases) {
        SourceWorld w;
        // Puts master.gsav and o.0.0 on disk. The archives are added afterwards, which is why the
        // world is opened again before the gathering.
        WorldStorage loose = w.write();
        for (int a = 0; a < 40; ++a) {
            // Archive number a becomes folder (a / 4, a % 4): 0 to 39 give 0.0.0 up to 9.3.0, so
            // the two broken folders are the second and the last.
            const std::int64_t x = a / 4, y = a % 4;
            ZzipEntries entries;
            for (int f = 0; f < 12; ++f) {
                // Large early archives, so that later ones tend to finish first.
                std::string filler(a < 4 ? 200000 : 100, ' ');
                entries[std::to_string(x) + "." + std::to_string(y * 12 + f) + ".0.map"] =
                    "[" + submap_at(x, y * 12 + f) + filler + "]";
            }
            const std::string folder = std::to_string(x) + "." + std::to_string(y) + ".0";
            // The loop gave this archive 0.12.0.map to 0.23.0.map, so the broken file is an
            // additional entry and replaces none of them. For the damaged-archive row the entry
            // itself is valid.
            if (folder == "0.1.0") entries["0.1.0.map"] = c.first.empty() ? "[]" : c.first;
            if (folder == "9.3.0") entries["9.3.0.map"] = c.second;
            write_test_archive(w.dir / "maps" / (folder + ".zzip"), entries);
        }
        std::string expected = c.message;
        if (c.first.empty()) {
            // Damaged: the archive's bytes change behind its index.
            const std::filesystem::path archive = w.dir / "maps" / "0.1.0.zzip";
            std::string bytes = test_support::read_test_file(archive);
            // XOR with a value other than zero changes the byte whatever it was, so the archive is
            // certain to differ from what was written.
            bytes[40] = static_cast<char>(bytes[40] ^ 0x55);
            write_test_file(archive, bytes);
            WorldStorage storage = open_world_storage(w.dir.path());
            // The wording for a damaged archive is taken from reading the first file directly. The
            // gathering must then report the same text, which ties it to that file without fixing
            // the message here.
            expected = error_of([&] { read_world_file(storage, "maps/0.1.0/0.1.0.map"); });
            ASSERT_NE(expected, "<no error>");
        }
        WorldStorage storage = open_world_storage(w.dir.path());
        EXPECT_EQ(error_of([&] { collect_mission_migration(storage, w.save, Point3{0, 0, 0}, w.options); }),
                  expected)
            << c.name;
    }
}

// What the switches leave alone does not refuse and adds nothing.
TEST(MissionGathering, SwitchesOffLeaveContentAlone) {
    SourceWorld w;
    w.add_player_mission(R"({"uid":1,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE"})");
    // Everything placed in the area below refers to mission 2, which the player does not have. If
    // any of it were followed, mission 2 would appear in the result.
    w.files["master.gsav"].get_object()["active_missions"].get_array().push_back(
        parse_json(R"({"uid":2,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE"})"));
    w.files["o.0.0"].get_object()["horde_map"] = parse_json("[1,2,3,4,5,6,7]");
    w.save.get_object()["active_monsters"] = parse_json(R"([{"location":[0,0,0],"mission_id":2}])");
    // The camp job would be refused if the NPC were taken along, as the "camp job" row of Refusals
    // shows.
    w.add_npc(R"({"id":5,"location":[0,0,0],"comp_mission_id":"c","missions":[2]})");
    w.add_map_file(0, 0,
                   "[" +
                       submap_at(0, 0,
                                 R"("camp":{},"items":[{"mission_id":2}],"vehicles":[{"mission_id":2}],
                                    "spawns":[["mon",1,0,0,-1,2]])") +
                       "]");

    MissionGathering g = w.gather();
    EXPECT_EQ(keys(g.missions), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(g.npcs.empty());
    // The map file is still listed; the switches decide what is followed inside it, not whether it
    // belongs to the area.
    EXPECT_EQ(keys(g.map_files), (std::vector<Point3>{{0, 0, 0}}));

    // Vehicles and spawns are followed by their own switches.
    for (int which = 0; which < 2; ++which) {
        SourceWorld v;
        v.add_player_mission(R"({"uid":1,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE"})");
        v.files["master.gsav"].get_object()["active_missions"].get_array().push_back(
            parse_json(R"({"uid":2,"type_id":"MISSION_CAMP_LEADERSHIP_CHANGE"})"));
        (which == 0 ? v.options.vehicles : v.options.monsters_and_pets) = true;
        const char* field = which == 0 ? R"("vehicles":[{"mission_id":2}])" : R"("spawns":[["mon",1,0,0,-1,2]])";
        // In a spawn the sixth value is the mission UID. The camp member stays in the submap to
        // show that turning on vehicles or monsters does not bring the camp check with it.
        v.add_map_file(0, 0, "[" + submap_at(0, 0, std::string(R"("camp":{},)") + field) + "]");
        EXPECT_EQ(keys(v.gather().missions), (std::vector<std::int64_t>{1, 2})) << field;
    }
}

// The gathering reads archived worlds and writes nothing, neither to disk nor
// into the storage's overlay.
TEST(MissionGathering, WritesNothing) {
    test_support::FixtureSaveFolder saves;
    Json mission = parse_json(R"({"uid":4,"type_id":"MISSION_RESCUE","player_id":3,"npc_id":40})");
    saves.source.master().as_object()["active_missions"].as_array().push_back(mission);
    saves.source.player().as_object()["active_missions"] = JsonArray{4};
    // Square (100, 30) is tile (4, 1). The NPC is gathered because mission 4 names it, with the
    // NPC switch left at its default.
    saves.source.overmap_of_tile(2, 2).as_object()["npcs"].as_array().push_back(
        test_support::make_npc(40, "Rescuer", Point3{100, 30, 0}));
    saves.write();
    // Taken after the fixture is written and before either world is opened, so a write made while
    // opening would be noticed as well.
    const WorldFingerprint source_before = world_fingerprint(saves.source_path());
    const WorldFingerprint target_before = world_fingerprint(saves.target_path());

    WorldStorage source = saves.open_source();
    WorldStorage target = saves.open_target();
    MissionGathering g = collect_mission_migration(source, saves.source.character(), test_support::source_player_tile,
                                                   ContentOptions{});

    EXPECT_TRUE(g.needs_area);
    EXPECT_EQ(keys(g.missions), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(keys(g.npcs), (std::vector<std::int64_t>{40}));
    EXPECT_EQ(g.map_files.size(), 9u);
    EXPECT_EQ(keys(g.overmaps), (std::vector<RelPath>{"o.0.0"}));
    // The overlay and the dirty flags would reveal a change held in memory; the fingerprints below
    // reveal one that reached the disk. Both are needed, since a pending change alters no file
    // yet.
    EXPECT_TRUE(source.overlay().empty());
    for (const auto& [path, archive] : source.archives()) EXPECT_FALSE(archive.dirty) << path.text();
    EXPECT_EQ(world_fingerprint(saves.source_path()), source_before);
    EXPECT_EQ(world_fingerprint(saves.target_path()), target_before);
}

}  // namespace
}  // namespace corvane
