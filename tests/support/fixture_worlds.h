#pragma once
// Fixture save folders: a source world and a fresh target world that together
// pass every compatibility rule, held as plain data that a test edits before
// writing. A test states only what it changes:
//
//     FixtureSaveFolder saves;
//     saves.source.player().as_object()["in_vehicle"] = true;
//     saves.write();
//     WorldStorage source = saves.open_source();
//
// Layout of the default worlds (both at save version 39, mods ["dda"]):
//   source "source/": save "alice.sav", player id 3 at map square (60, 60, 0),
//     which is overmap tile (2, 2); the overmap "o.0.0" and the nine map files
//     of the tiles (1..3, 1..3, 0).
//   target "target/": save "bob.sav", player id 7 at map square (300, 420, 0),
//     overmap tile (12, 17); the overmap "o.0.0" and the nine map files of the
//     tiles (11..13, 16..18, 0).
// Map files are written into "maps/<segment>.zzip" and overmaps into
// "overmaps/<name>.zzip", compressed with trained dictionaries that lie beside
// them as "maps.dict" and "overmaps.dict".
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"
#include "migration/coords.h"
#include "storage/rel_path.h"
#include "platform/path_text.h"
#include "storage/world_storage.h"
#include "support/world_builder.h"

namespace corvane::test_support {

// Where the default worlds put their players.
inline constexpr Point3 source_player_square{60, 60, 0};
inline constexpr Point3 source_player_tile{2, 2, 0};
inline constexpr Point3 target_player_square{300, 420, 0};
inline constexpr Point3 target_player_tile{12, 17, 0};
inline constexpr std::int64_t source_player_id = 3;
inline constexpr std::int64_t target_player_id = 7;
// Levels of the default overmaps' "layers", from the first layer to the last.
inline constexpr std::int64_t fixture_lowest_level = -1;
inline constexpr std::int64_t fixture_levels = 3;

// One world folder as plain data.
struct FixtureWorld {
    // The world folder's name inside the save folder.
    std::string folder;
    // The character save's path inside the world.
    RelPath save;
    // Every JSON file of the world by world-relative path, written as compact text.
    std::map<RelPath, Json> documents;
    // Files written byte for byte (side files, damaged files); a path here
    // wins over the same path in `documents`.
    std::map<RelPath, std::string> raw_files;
    // Map files "maps/<segment>/<name>.map" go into the archive
    // "maps/<segment>.zzip"; otherwise they lie loose.
    bool archive_maps = true;
    // Overmap files "o.*" at the top go into "overmaps/<name>.zzip".
    bool archive_overmaps = true;
    // Writes "maps.dict" and "overmaps.dict" and compresses the archives with
    // them; without them the archives use no dictionary.
    bool write_dictionaries = true;

    // The document at `path`; throws std::out_of_range when there is none.
    Json& doc(const RelPath& path);
    // The character save, its "player", "master.gsav" and "mods.json".
    Json& character();
    Json& player();
    Json& master();
    Json& mods();
    // The overmap file holding overmap tile (x, y).
    Json& overmap_of_tile(std::int64_t x, std::int64_t y);
    // The map file of overmap tile (x, y, z).
    Json& map_file(std::int64_t x, std::int64_t y, std::int64_t z);

    // Writes the world into `world_folder`, removing whatever was there first.
    void write_to(const std::filesystem::path& world_folder) const;
};

// The default source world: folder "source", save "alice.sav".
FixtureWorld default_source_world();
// The default fresh target world: folder "target", save "bob.sav".
FixtureWorld default_target_world();

// A world with `save` and nothing else but "mods.json" and "master.gsav":
// player `id` at `square`, no overmaps, no map files.
FixtureWorld minimal_world(std::string folder, RelPath save, std::int64_t id, Point3 square);

// An NPC that passes every check: `id`, `name`, standing at `square`.
Json make_npc(std::int64_t id, std::string_view name, Point3 square);
// An overmap with `levels` layers of the single terrain `terrain` and no
// NPCs, camps, hordes or map data.
Json make_overmap(std::string_view terrain, std::int64_t levels = fixture_levels);
// The map file of overmap tile (x, y, z): its 2 x 2 submaps of `terrain`.
Json make_map_file(std::int64_t x, std::int64_t y, std::int64_t z, std::string_view terrain);

// Dictionaries trained once per process on map-file and overmap-like texts.
const std::string& fixture_maps_dictionary();
const std::string& fixture_overmaps_dictionary();

// A temporary save folder holding a source and a target world.
struct FixtureSaveFolder {
    TempDir dir;
    FixtureWorld source = default_source_world();
    FixtureWorld target = default_target_world();

    // Writes both worlds (again, from scratch) and returns the save folder.
    const std::filesystem::path& write();
    std::filesystem::path source_path() const { return dir.path() / path_from_utf8(source.folder); }
    std::filesystem::path target_path() const { return dir.path() / path_from_utf8(target.folder); }
    // Storages of the written worlds.
    WorldStorage open_source() const { return open_world_storage(source_path()); }
    WorldStorage open_target() const { return open_world_storage(target_path()); }
};

}  // namespace corvane::test_support
