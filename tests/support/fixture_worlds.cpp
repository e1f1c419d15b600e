/*
 * Builds small game save worlds in memory and writes them to disk for tests. A world starts as a
 * map from relative path to JSON document, filled by the default or minimal builders, and tests
 * edit it through accessors that return references into that map. Writing serializes the
 * documents, lays raw byte files over them, and sends each result either to a loose file or into a
 * zzip archive, as the world's flags choose. The compression dictionaries come from generated
 * sample maps and overmaps, trained on first use and then shared by later callers.
 */
#include "support/fixture_worlds.h"

#include <zdict.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "storage/zzip.h"

namespace corvane::test_support {

namespace fs = std::filesystem;

namespace {

Json point_json(const Point3& p) { return JsonArray{p.x, p.y, p.z}; }

Json make_player(std::int64_t id, std::string_view name, const Point3& square) {
    return JsonObject{
        {"id", id},
        {"name", name},
        {"location", point_json(square)},
        {"activity", JsonObject{{"type", "ACT_NULL"}}},
        {"backlog", JsonArray{}},
        {"omt_path", JsonArray{}},
        {"in_vehicle", false},
        {"active_missions", JsonArray{}},
        {"completed_missions", JsonArray{}},
        {"failed_missions", JsonArray{}},
        {"active_mission", -1},
        {"inv", JsonArray{}},
        {"worn", JsonArray{}},
        {"followers", JsonArray{}},
        {"camps", JsonArray{}},
    };
}

// A character save whose "om_x"/"levx" and "om_y"/"levy" agree with the
// player's map-square location.
Json make_character_save(std::int64_t id, std::string_view name, const Point3& square, std::int64_t turn) {
    // Squares can be negative, and C++ division truncates toward zero, so a plain / would put
    // square -1 into the same submap as square 0. The same holds for the split into overmap and
    // remainder below.
    const std::int64_t sx = floor_div(square.x, squares_per_submap);
    const std::int64_t sy = floor_div(square.y, squares_per_submap);
    constexpr std::int64_t submaps_per_overmap = tiles_per_overmap * submaps_per_overmap_tile;
    return JsonObject{
        {"savegame_loading_version", 39},
        {"turn", turn},
        {"calendar_start", 0},
        {"game_start", 0},
        {"initial_season", "SPRING"},
        {"kill_tracker", JsonObject{}},
        {"stats_tracker", JsonObject{}},
        {"achievements_tracker", JsonObject{}},
        {"om_x", floor_div(sx, submaps_per_overmap)},
        {"om_y", floor_div(sy, submaps_per_overmap)},
        {"levx", floor_mod(sx, submaps_per_overmap)},
        {"levy", floor_mod(sy, submaps_per_overmap)},
        {"levz", square.z},
        {"active_monsters", JsonArray{}},
        {"player", make_player(id, name, square)},
    };
}

// Next free ids for the master file. Callers fill this by position, so reordering the fields would
// silently swap the counters.
struct Counters {
    std::int64_t npc, item, monster, vehicle;
};

Json make_master(const Counters& c) {
    return JsonObject{
        {"next_mission_id", 1},
        {"next_npc_id", c.npc},
        {"next_item_uid", c.item},
        {"next_monster_uid", c.monster},
        {"next_vehicle_uid", c.vehicle},
        {"active_missions", JsonArray{}},
        {"factions", JsonArray{JsonObject{{"id", "your_followers"}, {"name", "Your Followers"}}}},
    };
}

// Makes the three documents that the builders here share: mod list, master and character save. The
// save path is both the file name on disk and the key that character() looks up, so changing
// world.save later without moving the document breaks that lookup.
FixtureWorld base_world(std::string folder, RelPath save, std::int64_t id, std::string_view name,
                        const Point3& square, std::int64_t turn, const Counters& counters) {
    FixtureWorld world;
    world.folder = std::move(folder);
    world.save = std::move(save);
    world.documents["mods.json"] = JsonArray{"dda"};
    world.documents["master.gsav"] = make_master(counters);
    // Uses world.save because the save parameter has already been moved from.
    world.documents[world.save] = make_character_save(id, name, square, turn);
    return world;
}

// Adds the overmap and the 3 x 3 map files around the player's tile.
void add_surroundings(FixtureWorld& world, const Point3& tile, std::string_view overmap_terrain,
                      std::string_view submap_terrain) {
    world.documents[overmap_file_name(tile.x, tile.y)] = make_overmap(overmap_terrain);
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            world.documents[map_file_path(tile.x + dx, tile.y + dy, tile.z)] =
                make_map_file(tile.x + dx, tile.y + dy, tile.z, submap_terrain);
        }
    }
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal
    // instead of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

// Where a file goes when it is archived: the archive's path, the entry name inside it, and whether
// it is an overmap archive, which decides the dictionary.
struct ArchiveSlot {
    RelPath archive;
    std::string entry;
    bool overmaps;
};

// Returns nothing for a file that stays loose. With archive_maps set, "maps/1.2.0/5.6.0.map"
// becomes entry "5.6.0.map" in "maps/1.2.0.zzip", so one folder's maps share an archive. With
// archive_overmaps set, "o.0.0" becomes the single entry "o.0.0" in "overmaps/o.0.0.zzip".
std::optional<ArchiveSlot> archive_slot(const FixtureWorld& world, const RelPath& path) {
    const auto& parts = path.components();
    if (world.archive_maps && parts.size() == 3 && parts[0] == "maps" && path.extension() == "map") {
        return ArchiveSlot{RelPath("maps/" + parts[1] + ".zzip"), parts[2], false};
    }
    if (world.archive_overmaps && parts.size() == 1 && starts_with(parts[0], "o.")) {
        return ArchiveSlot{RelPath("overmaps/" + parts[0] + ".zzip"), parts[0], true};
    }
    return std::nullopt;
}

std::string train_dictionary(const std::vector<std::string>& samples) {
    // ZDICT takes the samples as one contiguous buffer plus a list of their sizes, so both must be
    // built in the same order.
    std::string joined;
    std::vector<size_t> sizes;
    for (const auto& s : samples) {
        joined += s;
        sizes.push_back(s.size());
    }
    std::string dictionary(4096, '\0');
    const size_t size = ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), joined.data(), sizes.data(),
                                              static_cast<unsigned>(sizes.size()));
    if (ZDICT_isError(size)) {
        throw std::runtime_error(std::string("dictionary training failed: ") + ZDICT_getErrorName(size));
    }
    // The 4096 bytes are only a capacity; the trainer returns the length it used, and the padding
    // must be cut off.
    dictionary.resize(size);
    return dictionary;
}

// The sample generators pick from these lists by modulo, so adding or removing an entry changes
// the trained dictionaries.
constexpr const char* terrains[] = {"t_grass", "t_dirt", "t_floor", "t_rock", "t_open_air", "t_water_sh"};
constexpr const char* overmap_terrains[] = {"field", "forest", "road_ns", "house_north", "river", "open_air"};

}  // namespace

// Uses at() rather than [], so a mistyped or absent path fails instead of adding an empty
// document. A minimal world, for example, has no overmap or map files to return.
Json& FixtureWorld::doc(const RelPath& path) { return documents.at(path); }
Json& FixtureWorld::character() { return doc(save); }
Json& FixtureWorld::player() { return character().as_object().at("player"); }
Json& FixtureWorld::master() { return doc("master.gsav"); }
Json& FixtureWorld::mods() { return doc("mods.json"); }
Json& FixtureWorld::overmap_of_tile(std::int64_t x, std::int64_t y) { return doc(overmap_file_name(x, y)); }
Json& FixtureWorld::map_file(std::int64_t x, std::int64_t y, std::int64_t z) {
    return doc(map_file_path(x, y, z));
}

void FixtureWorld::write_to(const fs::path& world_folder) const {
    // Clears whatever an earlier write left, so files dropped from the world do not linger.
    // Anything else in that folder is lost too.
    fs::remove_all(world_folder);
    fs::create_directories(world_folder);

    std::map<RelPath, std::string> files;
    for (const auto& [path, value] : documents) files[path] = to_compact(value);
    // Runs after the documents so that raw bytes win when both have the same path, which lets a
    // test replace a document with arbitrary content. Raw files are also subject to archiving.
    for (const auto& [path, bytes] : raw_files) files[path] = bytes;

    std::map<RelPath, std::pair<ZzipEntries, bool>> archives;  // entries, is an overmap archive
    for (auto& [path, bytes] : files) {
        if (auto slot = archive_slot(*this, path)) {
            // The first file for an archive creates its entry and later ones join it. The flag is
            // set again each time but cannot conflict, since map and overmap archives have
            // different path prefixes.
            auto& [entries, overmaps] = archives[slot->archive];
            entries[slot->entry] = std::move(bytes);
            overmaps = slot->overmaps;
        } else {
            write_test_file(path.under(world_folder), bytes);
        }
    }
    if (write_dictionaries) {
        write_test_file(world_folder / "maps.dict", fixture_maps_dictionary());
        write_test_file(world_folder / "overmaps.dict", fixture_overmaps_dictionary());
    }
    for (const auto& [archive, content] : archives) {
        const auto& [entries, overmaps] = content;
        std::string_view dictionary;
        // The view stays valid because both functions return references to static strings. Without
        // dictionaries it stays empty, matching the absence of .dict files in the folder.
        if (write_dictionaries) dictionary = overmaps ? fixture_overmaps_dictionary() : fixture_maps_dictionary();
        write_test_archive(archive.under(world_folder), entries, dictionary);
    }
}

FixtureWorld default_source_world() {
    FixtureWorld world = base_world("source", "alice.sav", source_player_id, "Alice", source_player_square, 5000,
                                    {10, 100, 50, 20});
    add_surroundings(world, source_player_tile, "field", "t_dirt");
    return world;
}

FixtureWorld default_target_world() {
    FixtureWorld world = base_world("target", "bob.sav", target_player_id, "Bob", target_player_square, 100,
                                    {8, 500, 60, 30});
    add_surroundings(world, target_player_tile, "forest", "t_grass");
    return world;
}

FixtureWorld minimal_world(std::string folder, RelPath save, std::int64_t id, Point3 square) {
    // The next npc id is id + 1, so it lies just past the player's own id.
    return base_world(std::move(folder), std::move(save), id, "Solo", square, 1, {id + 1, 1, 1, 1});
}

Json make_npc(std::int64_t id, std::string_view name, Point3 square) {
    return JsonObject{
        {"id", id},
        {"name", name},
        {"location", point_json(square)},
        {"activity", JsonObject{{"type", "ACT_NULL"}}},
        {"backlog", JsonArray{}},
        {"omt_path", JsonArray{}},
        {"in_vehicle", false},
        {"inv", JsonArray{}},
        {"worn", JsonArray{}},
    };
}

Json make_overmap(std::string_view terrain, std::int64_t levels) {
    JsonArray layers;
    for (std::int64_t i = 0; i < levels; ++i) {
        // Each layer is one run, a terrain and its tile count, covering the whole layer. Zero
        // levels give an empty layer list.
        layers.push_back(JsonArray{JsonArray{terrain, static_cast<std::int64_t>(overmap_layer_tiles)}});
    }
    return JsonObject{
        {"layers", std::move(layers)}, {"npcs", JsonArray{}},     {"camps", JsonArray{}},
        {"horde_map", JsonArray{}},    {"map_data", JsonArray{}},
    };
}

Json make_map_file(std::int64_t x, std::int64_t y, std::int64_t z, std::string_view terrain) {
    JsonArray submaps;
    for (std::int64_t j = 0; j < submaps_per_overmap_tile; ++j) {
        for (std::int64_t i = 0; i < submaps_per_overmap_tile; ++i) {
            // Submaps are stored row by row, with x changing fastest. With n submaps per tile
            // side, tile x = -1 covers submap x from -n to -1.
            submaps.push_back(JsonObject{
                {"version", 39},
                {"coordinates", point_json({x * submaps_per_overmap_tile + i, y * submaps_per_overmap_tile + j, z})},
                {"turn_last_touched", 0},
                {"temperature", 0},
                {"terrain", JsonArray{JsonArray{terrain, submap_squares}}},
                {"items", JsonArray{}},
                {"vehicles", JsonArray{}},
                {"spawns", JsonArray{}},
            });
        }
    }
    return submaps;
}

const std::string& fixture_maps_dictionary() {
    // The static is initialized once, on the first call. If training throws, it stays
    // uninitialized and the next call tries again. The fixed seed makes the samples repeat from
    // run to run.
    static const std::string dictionary = [] {
        std::mt19937 random(1234);
        std::vector<std::string> samples;
        for (int n = 0; n < 300; ++n) {
            // The cast comes before the subtraction because the generator returns an unsigned
            // type: a draw of 0 must give -200, not a huge wrapped value. The range is -200 to
            // 199.
            const auto x = static_cast<std::int64_t>(random() % 400) - 200;
            const auto y = static_cast<std::int64_t>(random() % 400) - 200;
            const auto z = static_cast<std::int64_t>(random() % 5) - 2;
            Json file = make_map_file(x, y, z, terrains[random() % std::size(terrains)]);
            // The index needs at least four submaps in the file, so submaps_per_overmap_tile must
            // not drop below 2.
            file.as_array()[random() % 4].as_object()["items"] = JsonArray{
                JsonObject{{"typeid", "rock"}, {"uid", static_cast<std::int64_t>(random() % 1000)}}};
            samples.push_back(to_compact(file));
        }
        return train_dictionary(samples);
    }();
    return dictionary;
}

const std::string& fixture_overmaps_dictionary() {
    static const std::string dictionary = [] {
        std::mt19937 random(4321);
        std::vector<std::string> samples;
        for (int n = 0; n < 300; ++n) {
            Json overmap = make_overmap(overmap_terrains[random() % std::size(overmap_terrains)]);
            auto& npcs = overmap.as_object()["npcs"].as_array();
            // The count, 0 to 2, is drawn once before the loop; drawing it in the condition would
            // give a new limit on each pass.
            for (unsigned k = random() % 3; k > 0; --k) {
                npcs.push_back(make_npc(static_cast<std::int64_t>(random() % 100), "Nomad",
                                        {static_cast<std::int64_t>(random() % 4000),
                                         static_cast<std::int64_t>(random() % 4000), 0}));
            }
            samples.push_back(to_compact(overmap));
        }
        return train_dictionary(samples);
    }();
    return dictionary;
}

// Both worlds are rebuilt from memory on each call, so edits to source and target must come first,
// and changes made on disk since an earlier call are discarded. Returns the folder from dir, not
// either world's own path.
const fs::path& FixtureSaveFolder::write() {
    source.write_to(source_path());
    target.write_to(target_path());
    return dir.path();
}

}  // namespace corvane::test_support
