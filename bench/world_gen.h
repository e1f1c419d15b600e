/*
 * Builds a matching pair of save folders in two stages: a plan in memory of where each character,
 * mission and map file stands, then the JSON text made from that plan and written to disk.
 * generate_world_pair plans the source, derives the target's plan from it and calls write_world
 * for each in that order, because the second world reuses the dictionaries trained for the first.
 * Text is made on the calling thread, which takes identifiers from one set of counters per world,
 * while a WriterPool compresses and writes. Generators are seeded through seed_of with a tag per
 * kind of document, so a draw added to one leaves the draws of the others alone. The master file
 * comes last, when the counters have their final values.
 */
#pragma once
// Synthetic world saves of the game for benchmarks: a source world whose
// character carries missions, mission items, followers and a history of
// finished missions, and a fresh target world with one character, laid out so
// that a migration between them passes every check.
//
//     WorldGenParams params;                 // the default large world
//     GeneratedPair pair = generate_world_pair("/tmp/saves", params);
//     WorldStorage source = open_world_storage(pair.source_world);
//
// Layout below the save folder `out`:
//   "Ashgrove/"   the source world, character "Mara Voss" (id 1)
//   "Fernmoor/"   the target world, character "Ilse Brandt" (id 4)
// Each world holds "mods.json", "master.gsav", "worldoptions.json", its one
// character save "#<base64 name>.sav" with its side files, a square grid of
// overmaps "o.X.Y" with 21 run-length coded layers (levels -10 to 10), and map
// files "maps/SX.SY.Z/X.Y.Z.map". Archived worlds keep every overmap in
// "overmaps/o.X.Y.zzip" and every map segment in "maps/SX.SY.Z.zzip", compressed
// with "overmaps.dict" and "maps.dict", which are trained on the world's own
// content; loose worlds keep the files as they are and have no dictionaries.
//
// Every identifier of a world (character ids, item, monster and vehicle uids,
// mission uids) lies below the matching counter of its "master.gsav". The
// source character's missions, their givers, targets and items all lie well
// inside the overmap grid, so the area a migration gathers, and its image in
// the target world, stays inside the overmaps both worlds hold. The one faction
// camp of the source world lies far from all of it.
//
// Everything is a deterministic function of the parameters (seed included).
// The code is header-only: every benchmark program includes it.
#include <fmt/format.h>
#include <zdict.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.h"
#include "migration/coords.h"
#include "storage/rel_path.h"
#include "storage/zzip.h"

namespace corvane::bench {

// The planners bound these values: less than one overmap per side counts as one, and negative NPC,
// mission or map file counts become zero in the source world. The target world gets at least 3
// NPCs and 27 map files, however small the numbers here are.
struct WorldGenParams {
    // The source world's overmaps form a square of this many per side; the
    // target world has the same grid (a fresh world that has generated the
    // overmaps a migration's destination needs).
    int overmaps_per_side = 5;
    // Map files of the source world (at least the ones its missions need); the
    // target world gets one in twenty, at least the 27 around its character.
    int map_files = 40000;
    // NPCs standing on the source world's overmaps; the target gets a quarter.
    int npcs = 300;
    // Missions in the source character's lists; the NPCs of its settlements
    // offer a few more.
    int missions = 40;
    // Archives and dictionaries, or loose files.
    bool archived = true;
    // Taken as it stands for the source world and XORed with a constant for the target, so that
    // one seed gives two worlds with different terrain and content.
    std::uint64_t seed = 1;
};

// What one generated world holds.
struct WorldFigures {
    // The whole square grid: 25 with the default of 5 per side.
    std::uint64_t overmaps = 0;
    // One for each planned overmap tile, whether its text ends up as a loose file or as an entry
    // of a segment archive.
    std::uint64_t map_files = 0;
    // Only NPCs that stand on an overmap; the player character and the ids spent on dead mission
    // givers are not counted.
    std::uint64_t npcs = 0;
    // Missions in "master.gsav".
    std::uint64_t missions = 0;
    // Uncompressed JSON text of every game file.
    std::uint64_t json_bytes = 0;
    // Files and bytes on disk.
    std::uint64_t files = 0;
    // Sum of the file lengths from folder_usage, so it is the compressed size for archived worlds.
    // Rounding to disk blocks is not part of it.
    std::uint64_t disk_bytes = 0;
};

// The paths are `out` joined with fixed names, so a relative `out` gives relative paths. They can
// be worked out again later with world_pair_layout, without generating anything.
struct GeneratedPair {
    std::filesystem::path save_folder;
    std::filesystem::path source_world;
    std::filesystem::path target_world;
    // Relative to source_world. "Mara Voss" encodes to "TWFyYSBWb3Nz", so this is
    // "#TWFyYSBWb3Nz.sav".
    RelPath source_save;
    // Relative to target_world. "Ilse Brandt" has 11 bytes, which leaves one padding sign:
    // "#SWxzZSBCcmFuZHQ=.sav".
    RelPath target_save;
    WorldFigures source;
    WorldFigures target;
};

// Where generate_world_pair puts the two worlds below `out`; touches nothing
// and leaves the figures zero.
GeneratedPair world_pair_layout(const std::filesystem::path& out);

// Writes a source world and a fresh target world into the save folder `out`
// (created when missing; the two world folders are replaced when present).
// Throws corvane::Error on any failure.
GeneratedPair generate_world_pair(const std::filesystem::path& out, const WorldGenParams& params);

// `base` grown `factor` times in every count: overmaps per side times
// sqrt(factor) (so factor should be a square: 1, 4, 16, ...), map files, NPCs
// and missions times factor.
WorldGenParams scaled_world(const WorldGenParams& base, int factor);

// Files and bytes below `folder`.
std::pair<std::uint64_t, std::uint64_t> folder_usage(const std::filesystem::path& folder);

// ---------------------------------------------------------------------------
// Implementation.

namespace world_gen_detail {

namespace fs = std::filesystem;

// Tied to kLowestLevel: level l sits at index l + 10 of the layer list, so the ground is index 10
// and the last index, 20, is level 10.
inline constexpr int kLevels = 21;
inline constexpr int kLowestLevel = -10;
// Written both into the character save and into every submap, so the two agree within a world.
inline constexpr int kSaveVersion = 39;
// What the game writes for "no place".
inline constexpr std::int64_t kNowhere = -2147483648LL;
// Keeps everything a migration gathers this many overmap tiles away from the
// edge of the grid.
inline constexpr std::int64_t kMargin = 16;
// Overmap-tile offset from the source character to the target character.
inline constexpr std::int64_t kOffsetX = 7;
// With the default grid the source character stands at tile (90, 90), which puts the target
// character at (97, 85). The target plan adds these offsets to the source plan's tile, so the
// distance holds for other grid sizes too.
inline constexpr std::int64_t kOffsetY = -5;
inline constexpr std::int64_t kSourcePlayerId = 1;
// Lies inside the run of ids the target's NPCs are numbered from, which is why plan_target_world
// has to step over it.
inline constexpr std::int64_t kTargetPlayerId = 4;
// Both turns share the base 5256000, which character_save_text subtracts again for the move count:
// 1187400 for the source and 3600 for the target. A change of the base has to be made there too.
inline constexpr std::int64_t kSourceTurn = 5256000 + 1187400;
inline constexpr std::int64_t kTargetTurn = 5256000 + 3600;

inline const char* const kSourceWorld = "Ashgrove";
inline const char* const kTargetWorld = "Fernmoor";
inline const char* const kSourceName = "Mara Voss";
inline const char* const kTargetName = "Ilse Brandt";

// The mixing step of SplitMix64. Adding a constant, xor-shifting and multiplying by an odd number
// can each be undone modulo 2^64, so different inputs never give the same output. Neighbouring
// inputs, such as adjacent coordinates, come out far apart.
inline std::uint64_t mix(std::uint64_t v) {
    v += 0x9e3779b97f4a7c15ULL;
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ULL;
    v = (v ^ (v >> 27)) * 0x94d049bb133111ebULL;
    return v ^ (v >> 31);
}

// Derives the seed of one generator from the world seed, a tag for its purpose and up to three
// numbers. The values are folded in one after the other, so (a, b) and (b, a) give different
// seeds. Tags in use are 1 and 2 for the plans, 11 for map files, 21 for layers, 31 for overmaps,
// 41 for NPCs and 51 for the character save; a new use needs a tag of its own, or it would repeat
// another's draws.
inline std::uint64_t seed_of(std::uint64_t seed, std::uint64_t tag, std::int64_t a = 0, std::int64_t b = 0,
                             std::int64_t c = 0) {
    std::uint64_t v = mix(seed ^ mix(tag));
    v = mix(v ^ static_cast<std::uint64_t>(a));
    v = mix(v ^ static_cast<std::uint64_t>(b));
    return mix(v ^ static_cast<std::uint64_t>(c));
}

class Rng {
public:
    // The C++ standard fixes the output of this engine for a given seed. The methods below reduce
    // it with a plain remainder rather than a standard distribution, whose results may differ
    // between libraries.
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    // Uniform in lo..hi, both included.
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        // hi must not be below lo, since hi - lo + 1 is the divisor. For range(-3, 3) the divisor
        // is 7, and the remainders 0 to 6 are shifted to -3 to 3.
        return lo + static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // Compares one of the 100 values 0 to 99, so 0 never succeeds, 100 always does and 20 succeeds
    // for twenty of them. It uses up one draw whatever the result.
    bool chance(int percent) { return range(0, 99) < percent; }
    template <std::size_t N>
    const char* pick(const char* const (&table)[N]) {
        return table[engine_() % N];
    }
    // The list must not be empty, as its size is the divisor; the mission planner checks for that
    // before it picks a settlement or a member.
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[engine_() % items.size()];
    }

private:
    std::mt19937_64 engine_;
};

// The next free number of each kind of identifier in one world.
struct IdCounters {
    // The source plan moves this past the player's id before it creates NPCs. The target plan
    // starts at 1 and skips the player's id on the way.
    std::int64_t npc = 1;
    // Not only put_item draws from it: each vehicle part and the worn backpack take a number as
    // well.
    std::int64_t item = 1;
    std::int64_t monster = 1;
    std::int64_t vehicle = 1;
    std::int64_t mission = 1;
};

// Appends formatted text, with the format string checked at compile time. Braces of the JSON
// itself must be doubled in strings passed here, while strings added with += keep single braces;
// mixing up the two breaks the output or the build.
template <typename... Args>
inline void put(std::string& s, fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(s), format, std::forward<Args>(args)...);
}

inline void put_point(std::string& s, std::int64_t x, std::int64_t y, std::int64_t z) {
    put(s, "[{},{},{}]", x, y, z);
}
inline void put_point(std::string& s, const Point3& p) { put_point(s, p.x, p.y, p.z); }
inline void put_nowhere(std::string& s) { put_point(s, kNowhere, kNowhere, kNowhere); }

// Writes separators between the elements of a JSON list.
class Comma {
public:
    explicit Comma(std::string& s) : s_(s) {}
    // Call it before each element, not after. The first call writes nothing, so an empty list
    // stays "[]" and no list ends in a comma. Each list needs its own object, because the state
    // covers one nesting level only.
    void operator()() {
        if (!first_) s_ += ',';
        first_ = false;
    }

private:
    std::string& s_;
    bool first_ = true;
};

// Turns each group of three bytes into four digits of six bits, most significant first, and pads
// the last group with "=".
inline std::string base64(std::string_view text) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, because the size is unsigned and would
    // wrap round for texts shorter than two bytes.
    for (; i + 2 < text.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += kDigits[(n >> 6) & 63];
        out += kDigits[n & 63];
    }
    // One byte left over gives 8 bits: two digits, the second filled up with zero bits, and two
    // padding signs. Two bytes left give 16 bits, so three digits and one sign. When the length is
    // a multiple of three, as with the nine bytes of "Mara Voss", neither branch runs.
    if (i + 1 == text.size()) {
        const auto n = static_cast<unsigned char>(text[i]) << 16;
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        const auto n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += kDigits[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// The game names a character save after the character: "#" and the base64 of
// the name. Both names used here encode without "/".
inline std::string save_stem(std::string_view name) { return "#" + base64(name); }

// ---------------------------------------------------------------------------
// Items, vehicles, submaps and map files.

struct ItemKind {
    const char* id;
    int charges;  // 0: no charges
    // Such items get a pocket with further items in put_item, unless they are already nested two
    // deep or their type was overridden.
    bool container;
};

// 24 plain kinds and 8 containers, drawn evenly, so one untyped item in four is a container.
// Shifting that share changes the size of every map file and save, since containers bring items of
// their own.
inline constexpr ItemKind kItems[] = {
    {"rock", 0, false},          {"stick", 0, false},         {"can_beans", 0, false},
    {"bandages", 10, false},     {"flashlight", 300, false},  {"water_clean", 2, false},
    {"jeans", 0, false},         {"tshirt", 0, false},        {"hammer", 0, false},
    {"battery", 500, false},     {"9mm", 50, false},          {"glock_19", 0, false},
    {"knife_combat", 0, false},  {"aspirin", 20, false},      {"cigarette", 10, false},
    {"paper", 20, false},        {"mag_mechanics", 0, false}, {"2x4", 0, false},
    {"nail", 100, false},        {"steel_chunk", 0, false},   {"rag", 0, false},
    {"pipe", 0, false},          {"scrap", 0, false},         {"chips", 0, false},
    {"backpack", 0, true},       {"duffelbag", 0, true},      {"plastic_bag", 0, true},
    {"jar_glass_sealed", 0, true}, {"pot", 0, true},          {"toolbox", 0, true},
    {"bottle_plastic", 0, true}, {"wallet", 0, true},
};

inline const char* const kFlavours[] = {"", "", "", "rotten", "fresh", "dusty", "wet", "burnt"};

// Declared ahead because put_item and put_item_list call each other. The default arguments belong
// here alone; C++ does not allow the definition to repeat them.
inline void put_item(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, int depth,
                     std::int64_t mission = -1, const char* type = nullptr);

// Writes the brackets as well, so a count of zero gives a complete empty list. `depth` is the
// nesting level of the items themselves, not of the container around them.
inline void put_item_list(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, int depth, int count) {
    s += '[';
    Comma comma(s);
    for (int i = 0; i < count; ++i) {
        comma();
        put_item(s, r, ids, turn, depth);
    }
    s += ']';
}

// One item. `mission` >= 0 makes it the item of that mission; `type`
// overrides the kind. Containers hold a few more items, down to depth 2.
inline void put_item(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, int depth, std::int64_t mission,
                     const char* type) {
    // The kind is drawn even if `type` replaces its name. In that case neither charges nor
    // contents are written, so a mission item never depends on which kind happened to be drawn.
    const ItemKind& kind = kItems[static_cast<std::size_t>(r.range(0, std::size(kItems) - 1))];
    // The birthday reaches back at most 900000 turns from the world's own turn, which keeps items
    // from being newer than the save.
    put(s, R"({{"typeid":"{}","uid":{},"bday":{})", type ? type : kind.id, ids.item++, turn - r.range(0, 900000));
    if (kind.charges > 0 && type == nullptr) put(s, R"(,"charges":{})", r.range(1, kind.charges));
    if (r.chance(20)) put(s, R"(,"damaged":{})", r.range(-1000, 4000));
    if (r.chance(10)) put(s, R"(,"item_vars":{{"magazine_converted":"1","spawn_location_omt":"{}"}})", r.range(0, 99999));
    if (r.chance(8)) put(s, R"(,"owner":"free_merchants")");
    if (const char* flavour = r.pick(kFlavours); *flavour) put(s, R"(,"item_tags":["{}"])", flavour);
    // This member ties an item to a mission: its value is the uid of a mission in the same plan.
    // Ordinary items leave it out altogether rather than writing -1.
    if (mission >= 0) put(s, R"(,"mission_id":{})", mission);
    // Depth 0 and 1 may open a pocket, depth 2 may not, which ends the recursion. A backpack on
    // the ground can hold a wallet that holds rocks, but a toolbox in that wallet stays without
    // contents.
    if (kind.container && depth < 2 && type == nullptr) {
        s += R"(,"contents":{"contents":[{"pocket_type":2,"contents":)";
        put_item_list(s, r, ids, turn, depth + 1, static_cast<int>(r.range(0, 6)));
        s += R"(,"_sealed":false,"allowed":true,"no_rigid":[]}]})";
    }
    s += '}';
}

inline const char* const kVehicleParts[] = {
    "frame_vertical", "frame_horizontal", "frame_cross", "seat",         "board_vertical", "door",
    "windshield",     "wheel",            "engine_v6",   "tank_medium",  "battery_car",    "headlight",
    "trunk",          "box",              "horn_car",    "roof",         "muffler",        "controls",
};
inline const char* const kVehicles[] = {"car", "pickup", "suv", "motorcycle", "schoolbus", "humvee", "cube_van"};

// A parked vehicle; `mission_item` >= 0 puts that mission's item in its trunk.
inline void put_vehicle(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, std::int64_t mission_item) {
    const char* type = r.pick(kVehicles);
    put(s,
        R"({{"type":"{}","posx":{},"posy":{},"om_id":{},"faceDir":{},"moveDir":0,"turn_dir":0,"velocity":0,)"
        R"("cruise_velocity":0,"last_update":{},"name":"{}","owner":"","uid":{},"tracking_on":{},"parts":[)",
        type, r.range(0, 11), r.range(0, 11), r.range(1, 4000), r.range(0, 3) * 90, turn - r.range(0, 90000), type,
        ids.vehicle++, r.chance(20) ? "true" : "false");
    // At least eight, so there always is a last part, which a mission vehicle needs for its trunk.
    const int parts = static_cast<int>(r.range(8, 40));
    Comma comma(s);
    for (int i = 0; i < parts; ++i) {
        comma();
        // Only the last part is forced to be a trunk, and only for a mission vehicle, so that the
        // item has a place to lie whatever the other parts turn out to be.
        const char* part = i == parts - 1 && mission_item >= 0 ? "trunk" : r.pick(kVehicleParts);
        put(s, R"({{"id":"{}","mount_dx":{},"mount_dy":{},"hp":{},"base":{{"typeid":"{}","uid":{},"bday":{}}})", part,
            r.range(-3, 3), r.range(-2, 2), r.range(1, 400), part, ids.item++, turn - r.range(0, 900000));
        if (std::string_view(part) == "seat") s += R"(,"passenger_id":-1)";
        // The names are compared as string_view, by content; comparing the pointers would depend
        // on whether equal literals share one address.
        if (std::string_view(part) == "trunk" || std::string_view(part) == "box") {
            s += R"(,"items":[)";
            Comma inner(s);
            for (int k = static_cast<int>(r.range(0, 5)); k > 0; --k) {
                inner();
                put_item(s, r, ids, turn, 0);
            }
            // The mission item comes after the random ones and through the same separator object,
            // so the list is well formed even when no random item was drawn.
            if (i == parts - 1 && mission_item >= 0) {
                inner();
                put_item(s, r, ids, turn, 0, mission_item, "mission_package");
            }
            s += ']';
        }
        s += '}';
    }
    s += R"(],"tags":[],"labels":[],"zones":[],"other_tow_point":[0,0,0]})";
}

// What a map file holds beyond its ordinary content.
struct TileContent {
    // Dense content: houses full of items, parked vehicles.
    bool town = false;
    // Faction-camp data in every submap.
    bool camp = false;
    // Items of these missions lie in the first submap.
    std::vector<std::int64_t> mission_items;
    // A vehicle in the first submap carries this mission's item.
    std::int64_t vehicle_mission = -1;
    // A spawn point of this mission's monster in the first submap.
    std::int64_t spawn_mission = -1;
    // A computer terminal of this mission in the first submap.
    std::int64_t terminal_mission = -1;
};

inline const char* const kGroundTerrain[] = {"t_grass", "t_grass", "t_grass_long", "t_dirt", "t_shrub",
                                            "t_tree_young", "t_tree", "t_underbrush", "t_grass_dead"};
inline const char* const kTownTerrain[] = {"t_floor", "t_floor", "t_carpet_red", "t_wall_wood", "t_door_c",
                                          "t_window", "t_pavement", "t_sidewalk", "t_grass", "t_linoleum_white"};
inline const char* const kFurniture[] = {"f_chair", "f_table", "f_bed", "f_dresser", "f_locker", "f_bookcase",
                                        "f_fridge", "f_oven", "f_sink", "f_toilet", "f_cupboard", "f_sofa"};
inline const char* const kMonsters[] = {"mon_zombie", "mon_zombie_fat", "mon_zombie_cop", "mon_dog_zombie",
                                       "mon_zombie_child", "mon_zombie_runner"};

// Describes the 144 cells of a submap as runs. Terrain above and below ground depends on the level
// alone; `town` only matters at level 0. Neighbouring runs may name the same terrain, as each is
// drawn on its own.
inline void put_terrain(std::string& s, Rng& r, std::int64_t z, bool town) {
    s += R"("terrain":[)";
    Comma comma(s);
    for (int cells = 0; cells < 144;) {
        const char* t = z > 0   ? (r.chance(70) ? "t_open_air" : "t_flat_roof")
                        : z < 0 ? (r.chance(75) ? "t_rock" : "t_rock_floor")
                        : town  ? r.pick(kTownTerrain)
                                : r.pick(kGroundTerrain);
        // Cut to the cells that remain, so the runs add up to exactly 144: with 140 cells done and
        // a 9 drawn, the run is 4. Other levels get longer runs, up to 40, and so shorter text
        // than the ground.
        const int run = std::min(144 - cells, static_cast<int>(r.range(1, z == 0 ? 12 : 40)));
        comma();
        // A run of one cell is written as the bare name, a longer one as a name and count pair.
        if (run == 1) {
            put(s, R"("{}")", t);
        } else {
            put(s, R"(["{}",{}])", t, run);
        }
        cells += run;
    }
    s += ']';
}

// Writes one submap object. Mission things go into the submap marked `first`, so that they appear
// once per map file and not four times; camp data goes into all four.
inline void put_submap(std::string& s, Rng& r, IdCounters& ids, const Point3& coordinates, const TileContent& content,
                       bool first, std::int64_t turn) {
    const std::int64_t z = coordinates.z;
    // A town tile two levels up or down is filled like open country: the dense numbers of items
    // and furniture apply to levels -1, 0 and 1 only.
    const bool dense = content.town && z <= 1 && z >= -1;
    put(s, R"({{"version":{},"coordinates":)", kSaveVersion);
    put_point(s, coordinates);
    put(s, R"(,"turn_last_touched":{},"temperature":0,)", turn - r.range(0, 400000));
    put_terrain(s, r, z, content.town);
    put(s, R"(,"radiation":[0,144],"furniture":[)");
    {
        Comma comma(s);
        for (int i = dense ? static_cast<int>(r.range(4, 20)) : static_cast<int>(r.range(0, 2)); i > 0; --i) {
            comma();
            put(s, R"([{},{},"{}"])", r.range(0, 11), r.range(0, 11), r.pick(kFurniture));
        }
    }
    s += R"(],"items":[)";
    {
        Comma comma(s);
        const int piles = dense ? static_cast<int>(r.range(8, 30)) : static_cast<int>(r.range(0, 3));
        for (int i = 0; i < piles; ++i) {
            comma();
            // The item list is flat: x, y and the pile's items follow each other as three
            // elements, without brackets around the group. Hence one comma call per pile and a
            // fixed comma inside.
            put(s, "{},{},", r.range(0, 11), r.range(0, 11));
            put_item_list(s, r, ids, turn, 0, static_cast<int>(r.range(1, dense ? 5 : 2)));
        }
        // An extra pile for mission items, at a cell of its own draw. It is skipped when there are
        // none, as it would otherwise leave an empty pile behind.
        if (first && !content.mission_items.empty()) {
            comma();
            put(s, "{},{},[", r.range(0, 11), r.range(0, 11));
            Comma inner(s);
            for (std::int64_t mission : content.mission_items) {
                inner();
                put_item(s, r, ids, turn, 0, mission, "mission_package");
            }
            s += ']';
        }
    }
    s += R"(],"traps":[)";
    if (r.chance(dense ? 30 : 5)) put(s, R"([{},{},"tr_beartrap"])", r.range(0, 11), r.range(0, 11));
    s += R"(],"fields":[)";
    {
        Comma comma(s);
        for (int i = static_cast<int>(r.range(0, dense ? 4 : 1)); i > 0; --i) {
            comma();
            put(s, R"({},{},["fd_blood",{},{}])", r.range(0, 11), r.range(0, 11), r.range(1, 3), r.range(0, 6000));
        }
    }
    s += R"(],"cosmetics":[)";
    if (dense && r.chance(20)) put(s, R"([{},{},"GRAFFITI","The end is near"])", r.range(0, 11), r.range(0, 11));
    s += R"(],"spawns":[)";
    {
        Comma comma(s);
        // The chance decides whether there are spawns at all; only then are one to three drawn.
        for (int i = r.chance(z == 0 ? 15 : 4) ? static_cast<int>(r.range(1, 3)) : 0; i > 0; --i) {
            comma();
            put(s, R"(["{}",{},{},{},-1,-1,false,"NONE"])", r.pick(kMonsters), r.range(1, 4), r.range(0, 11),
                r.range(0, 11));
        }
        // The same layout as the ordinary spawns, but with the mission's uid in the sixth place,
        // where those carry -1.
        if (first && content.spawn_mission >= 0) {
            comma();
            put(s, R"(["mon_zombie_brute",1,{},{},-1,{},false,"Target"])", r.range(0, 11), r.range(0, 11),
                content.spawn_mission);
        }
    }
    s += R"(],"vehicles":[)";
    {
        Comma comma(s);
        if (z == 0 && content.town && r.chance(10)) {
            comma();
            put_vehicle(s, r, ids, turn, -1);
        }
        // Written whatever the level or the town flag, unlike the random vehicle above, since the
        // mission cannot do without it.
        if (first && content.vehicle_mission >= 0) {
            comma();
            put_vehicle(s, r, ids, turn, content.vehicle_mission);
        }
    }
    s += R"(],"partial_constructions":[],"computers":[)";
    if (first && content.terminal_mission >= 0) {
        put(s,
            R"({{"name":"Research Terminal","mission":{},"security":2,"alerts":0,"next_attempt":0,)"
            R"("options":[{{"name":"Download Data","action":"COMPACT_DOWNLOAD_SOFTWARE","security":0}}],)"
            R"("failures":[{{"action":"COMPFAIL_ALARM"}}],"access_denied":"ERROR! Access denied!","chat_topics":[]}})",
            content.terminal_mission);
    }
    s += ']';
    if (content.camp) s += R"(,"camp":{"name":"Ridge Camp","bb_pos":[6,6,0],"loot_validated":true})";
    s += '}';
}

// The map file of overmap tile `tile`: its 2 x 2 submaps. The content depends
// on the seed and the tile only; identifiers come from `ids`.
inline std::string map_file_text(std::uint64_t seed, const Point3& tile, const TileContent& content, IdCounters& ids,
                                 std::int64_t turn) {
    // Seeded by the position, so a tile's content does not depend on which tiles were written
    // before it. write_world relies on this when it makes dictionary samples before the real
    // files.
    Rng r(seed_of(seed, 11, tile.x, tile.y, tile.z));
    std::string s;
    s.reserve(content.town ? 48 * 1024 : 8 * 1024);
    s += '[';
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            if (i || j) s += ',';
            // The submap at the lower x and y comes first, then its neighbour in x, then the next
            // row. Tile (90, 90) covers submaps (180, 180), (181, 180), (180, 181) and (181, 181).
            put_submap(s, r, ids, {tile.x * 2 + i, tile.y * 2 + j, tile.z}, content, i == 0 && j == 0, turn);
        }
    }
    s += ']';
    return s;
}

// ---------------------------------------------------------------------------
// Overmaps.

// Overmap terrain by index; the layer generator works on indexes.
enum Omt : std::uint8_t {
    // The order carries meaning. is_building and is_road test ranges of these values, and
    // kOmtNames is read by index, so a new terrain has to go into both lists at the same place and
    // outside those ranges unless it belongs there.
    field, forest, forest_thick, forest_water, swamp, lake_surface, lake_shore, river_center, river_east,
    river_west, road_ns, road_ew, road_nesw, house_north, house_east, house_south, house_west, s_gas_north,
    s_grocery_east, s_pharm_north, park, empty_rock, solid_earth, basement, sewer_ns, sewer_ew, subway_ns,
    subway_ew, lab, lab_stairs, mine_shaft, open_air, house_roof, office_tower_1, office_tower_2, radio_tower,
    kOmtCount
};

inline const char* const kOmtNames[kOmtCount] = {
    "field", "forest", "forest_thick", "forest_water", "swamp", "lake_surface", "lake_shore", "river_center",
    "river_east", "river_west", "road_ns", "road_ew", "road_nesw", "house_north", "house_east", "house_south",
    "house_west", "s_gas_north", "s_grocery_east", "s_pharm_north", "park", "empty_rock", "solid_earth",
    "basement", "sewer_ns", "sewer_ew", "subway_ns", "subway_ew", "lab", "lab_stairs", "mine_shaft", "open_air",
    "house_roof", "office_tower_1", "office_tower_2", "radio_tower",
};

using Layer = std::array<std::uint8_t, kOvermapLayerTiles>;

// The range ends before `park`, so parks in a town get neither a basement nor a roof.
inline bool is_building(std::uint8_t t) { return t >= house_north && t <= s_pharm_north; }
inline bool is_road(std::uint8_t t) { return t >= road_ns && t <= road_nesw; }

// The 21 levels of one overmap, from level -10 to level 10.
inline std::vector<Layer> overmap_layers(std::uint64_t seed, std::int64_t ox, std::int64_t oy) {
    // A generator apart from the one overmap_text uses for the rest of the document, so changes
    // there do not alter the terrain.
    Rng r(seed_of(seed, 21, ox, oy));
    constexpr int n = static_cast<int>(kTilesPerOvermap);
    // Row by row, with x running fastest. Nothing checks the bounds, so each feature below limits
    // its own position to 0 to n - 1.
    auto at = [](int x, int y) { return static_cast<std::size_t>(y * n + x); };
    std::vector<Layer> layers(kLevels);
    // The other levels are derived from this one, so it has to be finished first. The reference
    // stays valid because the list is not resized after this point.
    Layer& ground = layers[static_cast<std::size_t>(-kLowestLevel)];

    // Ground: patches of open land and wood broken up tile by tile.
    static constexpr std::uint8_t kBiomes[] = {field, field, field, forest, forest, forest_thick, swamp, field};
    // Blocks of 9 by 9 tiles. The inner loops do not check for the edge, so the overmap's side
    // must be a multiple of 9.
    for (int by = 0; by < n; by += 9) {
        for (int bx = 0; bx < n; bx += 9) {
            const std::uint8_t biome = kBiomes[r.range(0, std::size(kBiomes) - 1)];
            for (int y = by; y < by + 9; ++y) {
                for (int x = bx; x < bx + 9; ++x) {
                    std::uint8_t t = biome;
                    // About one tile in five leaves the block's biome: half of these become open
                    // field, the others forest, or wet forest where the block is forest already.
                    // This breaks up long runs, which would make the layer text unrealistically
                    // short.
                    if (r.chance(18)) t = r.chance(50) ? field : (biome == forest ? forest_water : forest);
                    ground[at(x, y)] = t;
                }
            }
        }
    }
    // A lake.
    if (r.chance(60)) {
        // The centre keeps 20 tiles from the edge, while the shore reaches at most 12 + 1 tiles
        // out, so the circle fits without a bounds check.
        const int cx = static_cast<int>(r.range(20, n - 20)), cy = static_cast<int>(r.range(20, n - 20));
        const int radius = static_cast<int>(r.range(4, 12));
        for (int y = cy - radius - 1; y <= cy + radius + 1; ++y) {
            for (int x = cx - radius - 1; x <= cx + radius + 1; ++x) {
                const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                // Squared distances save the root. With radius 4, a tile at (4, 0) has d = 16 and
                // is water, (4, 1) has 17 and is shore, since 17 is at most 25, and (4, 4) has 32
                // and keeps its terrain.
                if (d <= radius * radius) ground[at(x, y)] = lake_surface;
                else if (d <= (radius + 1) * (radius + 1)) ground[at(x, y)] = lake_shore;
            }
        }
    }
    // A river from north to south.
    {
        int x = static_cast<int>(r.range(10, n - 10));
        for (int y = 0; y < n; ++y) {
            // Moves by one tile at most per row, so the river stays connected. The limits 2 and n
            // - 3 leave room for the bank on either side.
            x = std::clamp(x + static_cast<int>(r.range(-1, 1)), 2, n - 3);
            ground[at(x - 1, y)] = river_west;
            ground[at(x, y)] = river_center;
            ground[at(x + 1, y)] = river_east;
        }
    }
    // Highways.
    for (int k = static_cast<int>(r.range(1, 2)); k > 0; --k) {
        const int y = static_cast<int>(r.range(3, n - 4));
        for (int x = 0; x < n; ++x) ground[at(x, y)] = road_ew;
        const int x = static_cast<int>(r.range(3, n - 4));
        // The column is laid after the row so that it can tell where it crosses a road and mark a
        // crossing there.
        for (int yy = 0; yy < n; ++yy) ground[at(x, yy)] = is_road(ground[at(x, yy)]) ? road_nesw : road_ns;
    }
    // Towns: blocks of houses and shops between streets.
    static constexpr std::uint8_t kHouses[] = {house_north, house_east, house_south, house_west, house_north,
                                              house_east,  s_gas_north, s_grocery_east, s_pharm_north, park};
    std::vector<std::pair<int, int>> towers;
    for (int k = static_cast<int>(r.range(1, 3)); k > 0; --k) {
        const int w = static_cast<int>(r.range(8, 26)), h = static_cast<int>(r.range(8, 26));
        // These limits keep the town at least one tile away from every edge, whatever its size.
        const int x0 = static_cast<int>(r.range(1, n - w - 1)), y0 = static_cast<int>(r.range(1, n - h - 1));
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                const bool ns = (x - x0) % 4 == 0, ew = (y - y0) % 4 == 0;
                // A building is drawn for street tiles too and then replaced, so the number of
                // draws depends only on the size of the town.
                std::uint8_t t = kHouses[r.range(0, std::size(kHouses) - 1)];
                // Every fourth column and row, counted from the town's corner, is a street, with
                // blocks of 3 by 3 tiles between. At offsets (4, 4) both tests hold, which gives a
                // crossing.
                if (ns || ew) t = ns && ew ? road_nesw : ns ? road_ns : road_ew;
                ground[at(x, y)] = t;
            }
        }
        // Lower corner of a 2 by 2 footprint near the middle. The smallest town, 8 wide, gives
        // offsets 5 and 6, so the tower stays within the town.
        towers.emplace_back(x0 + w / 2 + 1, y0 + h / 2 + 1);
    }

    // Below ground: basements under houses, sewers under town streets,
    // subways under highways, rock elsewhere; a lab and mine shafts deeper down.
    const int lab_x = static_cast<int>(r.range(10, n - 20)), lab_y = static_cast<int>(r.range(10, n - 20));
    // The lab's corner lies at most at n - 20 and it is at most 9 wide, so it ends well inside the
    // overmap.
    const int lab_w = static_cast<int>(r.range(4, 9)), lab_h = static_cast<int>(r.range(4, 9));
    const int lab_depth = static_cast<int>(r.range(2, 6));
    std::vector<std::pair<int, int>> shafts;
    for (int k = static_cast<int>(r.range(0, 3)); k > 0; --k) {
        shafts.emplace_back(static_cast<int>(r.range(0, n - 1)), static_cast<int>(r.range(0, n - 1)));
    }
    for (int level = -1; level >= kLowestLevel; --level) {
        Layer& layer = layers[static_cast<std::size_t>(level - kLowestLevel)];
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const std::uint8_t g = ground[at(x, y)];
                // The first level below ground is solid earth by default, the deeper ones empty
                // rock; the tests that follow replace single tiles.
                std::uint8_t t = level == -1 ? solid_earth : empty_rock;
                if (level == -1 && is_building(g) && r.chance(45)) t = basement;
                // Compares with the two straight roads only, so there is no sewer under a
                // crossing. The direction follows that of the road above.
                if (level == -1 && (g == road_ns || g == road_ew) && r.chance(30)) t = g == road_ns ? sewer_ns : sewer_ew;
                if (level == -2 && (g == road_ns || g == road_ew) && r.chance(12)) {
                    t = g == road_ns ? subway_ns : subway_ew;
                }
                // Tested last, so the lab replaces basements, sewers and subways in its way. A
                // depth of 2 covers levels -1 and -2.
                if (-level <= lab_depth && x >= lab_x && x < lab_x + lab_w && y >= lab_y && y < lab_y + lab_h) {
                    // The stairs stand at the same corner on every level of the lab, so they line
                    // up vertically.
                    t = (x == lab_x && y == lab_y) ? lab_stairs : lab;
                }
                layer[at(x, y)] = t;
            }
        }
        for (auto [x, y] : shafts) {
            // Done after the whole level is filled, so a shaft also cuts through a lab. It goes
            // down in one column from level -1 to level -6.
            if (level >= -6) layer[at(x, y)] = mine_shaft;
        }
    }
    // Above ground: roofs of houses and towers, a radio mast.
    const int mast_x = static_cast<int>(r.range(0, n - 1)), mast_y = static_cast<int>(r.range(0, n - 1));
    for (int level = 1; level < kLowestLevel + kLevels; ++level) {
        Layer& layer = layers[static_cast<std::size_t>(level - kLowestLevel)];
        // Everything above ground starts as open air and only buildings are added. Levels 9 and 10
        // stay entirely open, and each becomes a single run in the file.
        layer.fill(open_air);
        if (level == 1) {
            for (std::size_t i = 0; i < kOvermapLayerTiles; ++i) {
                if (is_building(ground[i]) && ground[i] != park) layer[i] = house_roof;
            }
        }
        for (auto [x, y] : towers) {
            if (level <= 6) {
                for (int dy = 0; dy < 2; ++dy) {
                    // Levels 1 to 5 get the ordinary floor and level 6, the top, the other kind.
                    // Towers come after the roofs and so replace them at level 1.
                    for (int dx = 0; dx < 2; ++dx) layer[at(x + dx, y + dy)] = level < 6 ? office_tower_2 : office_tower_1;
                }
            }
        }
        // Levels 1 to 8, set after the towers, so the mast shows even where both fall on one tile.
        if (level <= 8) layer[at(mast_x, mast_y)] = radio_tower;
    }
    return layers;
}

// Run-length codes a layer in one pass. Runs go on across the ends of rows, since the layer is one
// flat array, and each is as long as possible, so neighbouring runs always differ. The lengths add
// up to the layer's size.
inline void put_layer(std::string& s, const Layer& layer) {
    s += '[';
    std::size_t i = 0;
    bool first = true;
    while (i < layer.size()) {
        std::size_t j = i + 1;
        while (j < layer.size() && layer[j] == layer[i]) ++j;
        if (!first) s += ',';
        first = false;
        put(s, R"(["{}",{}])", kOmtNames[layer[i]], j - i);
        i = j;
    }
    s += ']';
}

// ---------------------------------------------------------------------------
// Characters and missions.

enum class NpcRole { wanderer, settler, follower, camp_worker, mark };

// An NPC before any text is made. Its two mission lists mirror the npc_id of the missions in
// WorldPlan::missions, and the planners fill both sides together.
struct NpcPlan {
    std::int64_t id = 0;
    std::string name;
    // In map squares, finer than the tiles used elsewhere in the plan. write_world converts it to
    // find the overmap the NPC is stored in.
    Point3 square;
    // Decides the amount of belongings, the class, the attitude and the camp in put_npc.
    NpcRole role = NpcRole::wanderer;
    // Missions this NPC offers (nobody has taken them yet).
    std::vector<std::int64_t> offered;
    // Missions this NPC gave to the character.
    std::vector<std::int64_t> assigned;
};

// A mission as it will stand in the master file. Its strings point to literals or to the tables in
// this header, so copies are cheap and nothing needs freeing.
struct MissionPlan {
    std::int64_t uid = 0;
    const char* type = "";
    const char* status = "";
    // -1 stands for nobody in this and the next two fields. It stays so for missions that are
    // merely on offer.
    std::int64_t player_id = -1;
    std::int64_t npc_id = -1;
    std::int64_t target_npc_id = -1;
    // Overmap tile; none: the game's "no place".
    std::optional<Point3> target;
    // Null when the mission asks for no item; put_mission then writes the word "null" as text.
    const char* item = nullptr;
    const char* faction = "free_merchants";
};

inline const char* const kFirstNames[] = {"Ada", "Bram", "Cora", "Dmitri", "Elena", "Farid", "Greta", "Hugo",
                                         "Ines", "Jonas", "Kira", "Lars", "Mina", "Nils", "Olga", "Pavel",
                                         "Rosa", "Sven", "Tilde", "Umar", "Vera", "Wim", "Yara", "Zeno"};
inline const char* const kLastNames[] = {"Abbot", "Brandt", "Castell", "Drake", "Eklund", "Falk", "Grieg",
                                        "Hale", "Ibsen", "Jansen", "Kroll", "Lind", "Moreau", "Nash", "Ortiz",
                                        "Price", "Quist", "Reyes", "Strand", "Thorne", "Ueda", "Vance", "Wolfe"};
inline const char* const kSkills[] = {"melee", "dodge", "gun", "pistol", "rifle", "mechanics", "electronics",
                                     "firstaid", "survival", "cooking", "tailor", "fabrication", "speech",
                                     "barter", "driving", "swimming", "computer", "chemistry", "archery", "throw"};
inline const char* const kRecipes[] = {"makeshift_knife", "torch", "splint", "bandages", "hotplate", "rope_30",
                                      "tent_kit", "water_purifier", "leather_armor", "spear_knife", "crossbow",
                                      "molotov", "pipebomb", "boiled_egg", "jerky", "flatbread", "solar_panel",
                                      "battery_car", "duct_tape", "nail_bat", "fishing_rod", "canteen"};

// Items of missions: (mission uid, item kind).
using MissionItems = std::vector<std::pair<std::int64_t, const char*>>;

// The members a player and an NPC share; `carried` go into the inventory.
inline void put_character_common(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, std::int64_t id,
                                 std::string_view name, const Point3& square, bool rich,
                                 const MissionItems& carried = {}) {
    // Only members are written, without the braces around them and without a comma at either end.
    // The caller opens the object before and adds its own members, each with a leading comma,
    // after.
    put(s, R"("id":{},"name":"{}","male":{},"location":)", id, name, r.chance(50) ? "true" : "false");
    put_point(s, square);
    s += R"(,"activity":{"type":"ACT_NULL"},"destination_activity":{"type":"ACT_NULL"},)"
         R"("backlog":[],"omt_path":[],"haul_list":[],"in_vehicle":false,"controlling_vehicle":false,)";
    put(s, R"("str_max":{},"dex_max":{},"int_max":{},"per_max":{},"hp_cur":[)", r.range(6, 14), r.range(6, 14),
        r.range(6, 14), r.range(6, 14));
    for (int i = 0; i < 6; ++i) put(s, "{}{}", i ? "," : "", r.range(20, 110));
    s += R"(],"skills":{)";
    for (std::size_t i = 0; i < std::size(kSkills); ++i) {
        put(s, R"({}"{}":{{"level":{},"exercise":{},"istraining":true}})", i ? "," : "", kSkills[i], r.range(0, 8),
            r.range(0, 99));
    }
    s += R"(},"morale":[],"effects":{},"addictions":[],"traits":["GOODHEARING","FASTREADER"],)";
    s += R"("last_player_seen_pos":)";
    put_nowhere(s);
    s += R"(,"guard_pos":)";
    put_nowhere(s);
    s += R"(,"wander_pos":)";
    put_nowhere(s);
    s += R"(,"inv":[)";
    {
        Comma comma(s);
        // `rich` gives 12 to 30 items instead of 2 to 10. The source player and all NPCs but the
        // wanderers are rich, which makes up much of the size of saves and overmaps.
        for (int i = static_cast<int>(rich ? r.range(12, 30) : r.range(2, 10)); i > 0; --i) {
            comma();
            put_item(s, r, ids, turn, 0);
        }
        // Items of missions follow the random ones and keep both their mission uid and their fixed
        // type.
        for (const auto& [mission, kind] : carried) {
            comma();
            put_item(s, r, ids, turn, 0, mission, kind);
        }
    }
    s += R"(],"weapon":)";
    put_item(s, r, ids, turn, 0, -1, r.chance(50) ? "machete" : "glock_19");
}

// Writes a whole NPC object. `camp_tile` is used for camp workers only and may be the "no place"
// point when the world has no camp.
inline void put_npc(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, const NpcPlan& npc,
                    const Point3& camp_tile) {
    s += '{';
    put_character_common(s, r, ids, turn, npc.id, npc.name, npc.square, npc.role != NpcRole::wanderer);
    s += R"(,"worn":)";
    put_item_list(s, r, ids, turn, 0, static_cast<int>(r.range(2, 6)));
    const char* attitude = npc.role == NpcRole::follower ? "NPCATT_FOLLOW" : "NPCATT_NULL";
    const char* cls = npc.role == NpcRole::settler ? "NC_EVAC_SHOPKEEP" : "NC_SCAVENGER";
    put(s, R"(,"attitude":"{}","previous_attitude":"{}","myclass":"{}","mission":"NPC_MISSION_NULL",)", attitude,
        attitude, cls);
    put(s, R"("personality":{{"aggression":{},"bravery":{},"collector":{},"altruism":{}}},)", r.range(-5, 5),
        r.range(-5, 5), r.range(-5, 5), r.range(-5, 5));
    put(s, R"("op_of_u":{{"trust":{},"fear":{},"value":{},"anger":{},"owed":0}},)", r.range(-5, 10), r.range(-5, 10),
        r.range(-5, 10), r.range(-5, 10));
    s += R"("chatbin":{"first_topic":"TALK_STRANGER_NEUTRAL","missions":[)";
    for (std::size_t i = 0; i < npc.offered.size(); ++i) put(s, "{}{}", i ? "," : "", npc.offered[i]);
    s += R"(],"missions_assigned":[)";
    for (std::size_t i = 0; i < npc.assigned.size(); ++i) put(s, "{}{}", i ? "," : "", npc.assigned[i]);
    // The first offered mission is the selected one, so the number is always in the list above it,
    // or -1 when that list is empty.
    put(s, R"(],"mission_selected":{}}},"companion_mission_role_id":"",)",
        npc.offered.empty() ? -1 : npc.offered.front());
    if (npc.role == NpcRole::camp_worker) {
        put(s, R"("comp_mission_id":"{}","assigned_camp":)", npc.id % 2 ? "_faction_camp_gathering" : "");
        put_point(s, camp_tile);
    } else {
        s += R"("comp_mission_id":"","assigned_camp":)";
        put_nowhere(s);
    }
    put(s, R"(,"goalx":{},"goaly":{},"goalz":0)", kNowhere, kNowhere);
    s += '}';
}

inline void put_mission(std::string& s, const MissionPlan& m, std::int64_t turn) {
    // The remainder binds tighter than the addition, so values lie between 100 and 999: uid 1
    // gives 137, and uid 40 gives 1480 % 900 = 580, hence 680. Deadlines are 600 turns apart and
    // all lie after the world's turn.
    put(s, R"({{"type_id":"{}","uid":{},"status":"{}","value":{},"deadline":{},"step":0,"follow_up":"NULL",)",
        m.type, m.uid, m.status, 100 + m.uid * 37 % 900, turn + 604800 + m.uid * 600);
    put(s, R"("item_id":"{}","item_count":1,"target_id":"","recruit_class":"NC_NONE","target":)",
        m.item ? m.item : "null");
    // Missions without a target still need the member, so the "no place" point is written instead
    // of leaving it out.
    if (m.target) {
        put_point(s, *m.target);
    } else {
        put_nowhere(s);
    }
    put(s, R"(,"player_id":{},"npc_id":{},"target_npc_id":{},"good_fac_id":"{}","bad_fac_id":-1,)", m.player_id,
        m.npc_id, m.target_npc_id, m.faction);
    put(s, R"("monster_species":"","monster_type":"mon_null","monster_kill_goal":-1,"kill_count_to_reach":-1,)"
           R"("dimension":"default"}})");
}

// ---------------------------------------------------------------------------
// World plans: where everything stands before any text is made.

struct WorldPlan {
    // The planners fill this struct completely before write_world makes the first document,
    // because documents refer to each other: a mission names its giver, the giver lists the
    // mission, and a map tile holds its item.
    std::uint64_t seed = 0;
    bool source = true;
    int overmaps_per_side = 1;
    // Half the side below zero, rounded down: a side of 5 covers overmaps -2 to 2, a side of 4
    // covers -2 to 1.
    std::int64_t overmap_min = 0;  // lowest overmap coordinate in x and y
    std::int64_t tile_min = 0;     // first overmap tile of the grid
    std::int64_t tile_end = 0;     // one past the last
    std::int64_t player_id = 0;
    std::string player_name;
    Point3 player_tile;
    Point3 player_square;
    std::int64_t turn = 0;
    std::vector<NpcPlan> npcs;
    // Ids of entries in `npcs`, written into the character save. The same NPCs stand on an overmap
    // like all others.
    std::vector<std::int64_t> followers;
    std::map<std::int64_t, MissionPlan> missions;  // by uid
    std::vector<std::int64_t> active, completed, failed;
    // Missions whose item the character carries (the first in its backpack).
    std::vector<std::int64_t> carried;
    // Missions whose monster follows the character around.
    std::vector<std::int64_t> hunted;
    // Empty in the target world. Readers have to check it before they use the point.
    std::optional<Point3> camp_tile;
    // One map file for each key. The map's order also settles the order in which map files take
    // identifiers, so it is part of what makes the output repeatable.
    std::map<Point3, TileContent> tiles;
    // Raised by the planners for NPCs and missions, then by write_world for items, monsters and
    // vehicles. Nothing may take an identifier after the master text has been made.
    IdCounters ids;
};

// A tile is 24 squares wide, so offsets 0 to 23 stay inside it. Tile 90 covers squares 2160 to
// 2183. The level is always the ground.
inline Point3 square_in_tile(Rng& r, std::int64_t tx, std::int64_t ty) {
    return {tx * kSquaresPerOvermapTile + r.range(0, 23), ty * kSquaresPerOvermapTile + r.range(0, 23), 0};
}

// There are 24 first and 23 last names, so 552 combinations. Names may therefore repeat within a
// world; the id tells NPCs apart.
inline std::string npc_name(Rng& r) { return fmt::format("{} {}", r.pick(kFirstNames), r.pick(kLastNames)); }

inline void add_tile(WorldPlan& plan, const Point3& tile, bool town) {
    // Tiles outside the grid are dropped without a word, so callers can lay blocks and blobs
    // across the edge. Every planned map file thus has an overmap to belong to.
    if (tile.x < plan.tile_min || tile.x >= plan.tile_end || tile.y < plan.tile_min || tile.y >= plan.tile_end) return;
    auto& content = plan.tiles[tile];
    // Once a tile is town it stays town: laying open country over it later does not thin it out,
    // so the order of the blocks does not matter for this flag.
    content.town = content.town || town;
}

// A square of 2 * radius + 1 tiles per side: radius 2 gives 25 tiles. The level comes from `z`,
// and that of `centre` is ignored.
inline void add_block(WorldPlan& plan, const Point3& centre, std::int64_t radius, std::int64_t z, bool town) {
    for (std::int64_t dy = -radius; dy <= radius; ++dy) {
        for (std::int64_t dx = -radius; dx <= radius; ++dx) add_tile(plan, {centre.x + dx, centre.y + dy, z}, town);
    }
}

// Explored ground: blobs of map files spread over the grid until `count` map
// files are planned (the ones planned before stay whatever their number).
inline void add_explored_tiles(WorldPlan& plan, Rng& r, std::size_t count) {
    const auto side = static_cast<std::size_t>(plan.tile_end - plan.tile_min);
    // The loop below ends only when the count is reached, so the count must be reachable. Blobs
    // fill levels -2 to 2, five tiles for each position at most, which leaves ample room above the
    // limit of two.
    count = std::min(count, side * side * 2);
    while (plan.tiles.size() < count) {
        const Point3 centre{r.range(plan.tile_min, plan.tile_end - 1), r.range(plan.tile_min, plan.tile_end - 1), 0};
        const bool town = r.chance(60);
        const std::int64_t radius = r.range(1, town ? 5 : 8);
        for (std::int64_t dy = -radius; dy <= radius && plan.tiles.size() < count; ++dy) {
            for (std::int64_t dx = -radius; dx <= radius && plan.tiles.size() < count; ++dx) {
                // Cuts the square down to a disc.
                if (dx * dx + dy * dy > radius * radius) continue;
                const Point3 tile{centre.x + dx, centre.y + dy, 0};
                add_tile(plan, tile, town);
                const int basement = town ? 35 : 4, upstairs = town ? 25 : 2;
                // The count is checked before each further level, so the plan stops at exactly
                // `count` tiles and does not overshoot in the middle of a column. A tile planned
                // before does not raise the size, so overlapping blobs just take more rounds.
                if (plan.tiles.size() < count && r.chance(basement)) add_tile(plan, {tile.x, tile.y, -1}, town);
                if (plan.tiles.size() < count && r.chance(upstairs)) add_tile(plan, {tile.x, tile.y, 1}, town);
                if (plan.tiles.size() < count && town && r.chance(6)) add_tile(plan, {tile.x, tile.y, 2}, town);
                if (plan.tiles.size() < count && r.chance(2)) add_tile(plan, {tile.x, tile.y, -2}, false);
            }
        }
    }
}

// Both worlds are laid out by this function from the same parameters, which is what gives them the
// same overmaps. A side of 5 gives tiles -360 to 539, with tile_end at 540.
inline void lay_out_grid(WorldPlan& plan, const WorldGenParams& params) {
    plan.overmaps_per_side = std::max(1, params.overmaps_per_side);
    plan.overmap_min = -(plan.overmaps_per_side / 2);
    plan.tile_min = plan.overmap_min * kTilesPerOvermap;
    plan.tile_end = plan.tile_min + plan.overmaps_per_side * kTilesPerOvermap;
}

inline constexpr const char* kActiveTypes[] = {"MISSION_DELIVER_ITEM", "MISSION_FIND_ITEM", "MISSION_ASSASSINATE",
                                              "MISSION_GET_BOOK",     "MISSION_KILL_MONSTER",
                                              "MISSION_RECOVER_PRIORITY_DATA", "MISSION_REACH_SAFETY"};
inline constexpr const char* kHistoryTypes[] = {"MISSION_GET_ANTIBIOTICS", "MISSION_FIND_ITEM", "MISSION_GET_BOOK",
                                               "MISSION_ASSASSINATE",     "MISSION_RESCUE_DOG",
                                               "MISSION_KILL_ZOMBIE_MOM", "MISSION_GET_SOFTWARE",
                                               "MISSION_FREE_MERCHANTS_EVAC_1", "MISSION_REACH_SAFETY"};

inline WorldPlan plan_source_world(const WorldGenParams& params) {
    WorldPlan plan;
    plan.seed = params.seed;
    plan.source = true;
    lay_out_grid(plan, params);
    Rng r(seed_of(params.seed, 1));
    IdCounters& ids = plan.ids;

    // The middle of the grid: -360 + 900 / 2 = 90 for five overmaps of 180 tiles. An even side
    // puts it at 0, on the corner between four overmaps.
    const std::int64_t centre = plan.tile_min + plan.overmaps_per_side * kTilesPerOvermap / 2;
    plan.player_id = kSourcePlayerId;
    plan.player_name = kSourceName;
    plan.player_tile = {centre, centre, 0};
    plan.player_square = {centre * 24 + 11, centre * 24 + 13, 0};
    plan.turn = kSourceTurn;
    // The player's id is not taken from the counter, so the counter has to be moved past it before
    // the first NPC is created.
    ids.npc = plan.player_id + 1;
    // The number of NPCs is bounded by the budget, so with this one allocation the list never
    // moves while planning. The references returned by add_npc and the pointers from `giver` stay
    // valid because of it.
    plan.npcs.reserve(static_cast<std::size_t>(std::max(0, params.npcs)) + 8);

    // Everything missions touch lies within `radius` tiles of the character.
    const std::int64_t half = plan.overmaps_per_side * kTilesPerOvermap / 2;
    // 48 tiles as long as the grid has room, and not below 8. For the default grid, half is 450
    // and 450 - 16 - 14 = 420, so 48 applies; a single overmap gives 90 - 30 = 60 and the same
    // result.
    const std::int64_t radius = std::max<std::int64_t>(8, std::min<std::int64_t>(48, half - kMargin - 14));
    auto region_tile = [&](std::int64_t min_distance) {
        // Draws again until the tile is far enough away, measured by the larger of the two axis
        // distances. The minimum must not exceed the radius, or the loop would not end; the calls
        // below ask for 6 at most, and the radius is at least 8.
        for (;;) {
            const Point3 t{centre + r.range(-radius, radius), centre + r.range(-radius, radius), 0};
            if (std::max(std::abs(t.x - centre), std::abs(t.y - centre)) >= min_distance) return t;
        }
    };

    // Counts down with every NPC of any role, so the special ones come out of params.npcs and the
    // wanderers fill up the rest. Each call of add_npc is preceded by a check that something is
    // left.
    std::int64_t npc_budget = std::max(0, params.npcs);
    auto add_npc = [&](NpcRole role, const Point3& square) -> NpcPlan& {
        NpcPlan npc;
        npc.id = ids.npc++;
        npc.name = npc_name(r);
        npc.square = square;
        npc.role = role;
        plan.npcs.push_back(std::move(npc));
        --npc_budget;
        return plan.npcs.back();
    };

    // Two followers beside the character.
    for (int i = 0; i < 2 && npc_budget > 0; ++i) {
        Point3 square = square_in_tile(r, plan.player_tile.x, plan.player_tile.y);
        plan.followers.push_back(add_npc(NpcRole::follower, square).id);
    }

    // Settlements: a handful of NPCs within two tiles of each other, who give
    // and offer missions.
    std::vector<std::vector<std::size_t>> settlements;
    // One settlement for 40 NPCs, between 1 and 12: the default of 300 gives 7.
    const std::int64_t settlement_count = std::clamp<std::int64_t>(params.npcs / 40, 1, 12);
    std::vector<Point3> settlement_tiles;
    for (std::int64_t k = 0; k < settlement_count && npc_budget > 0; ++k) {
        Point3 tile = region_tile(4);
        // Up to 50 new draws to keep settlements eight tiles apart. After that the last draw is
        // taken as it is, so planning ends even when the region is crowded.
        for (int attempt = 0; attempt < 50; ++attempt) {
            bool apart = true;
            for (const Point3& other : settlement_tiles) {
                apart = apart && std::max(std::abs(other.x - tile.x), std::abs(other.y - tile.y)) >= 8;
            }
            if (apart) break;
            tile = region_tile(4);
        }
        settlement_tiles.push_back(tile);
        settlements.emplace_back();
        for (std::int64_t i = r.range(3, 5); i > 0 && npc_budget > 0; --i) {
            add_npc(NpcRole::settler, square_in_tile(r, tile.x + r.range(0, 1), tile.y + r.range(0, 1)));
            // Stored as an index into plan.npcs, which is how missions later find their giver.
            settlements.back().push_back(plan.npcs.size() - 1);
        }
        add_block(plan, {tile.x, tile.y, 0}, 2, 0, true);
    }

    // The faction camp, near a corner of the grid and far from all the above.
    if (plan.overmaps_per_side * kTilesPerOvermap >= 120) {
        // Counted from the low corner: tile -340 on both axes of the default grid, 430 tiles from
        // the character. With a single overmap it is tile 20, still outside the mission region,
        // which starts at 90 - 48 = 42.
        const Point3 camp{plan.tile_min + kMargin + 4, plan.tile_min + kMargin + 4, 0};
        plan.camp_tile = camp;
        add_block(plan, camp, 1, 0, false);
        // Only the middle tile of the block carries camp data. The block was added just before, so
        // this finds an existing entry.
        plan.tiles[camp].camp = true;
        for (int i = 0; i < 2 && npc_budget > 0; ++i) add_npc(NpcRole::camp_worker, square_in_tile(r, camp.x, camp.y));
    }

    // The character's surroundings: a small town.
    add_block(plan, plan.player_tile, 2, 0, true);
    add_block(plan, {plan.player_tile.x, plan.player_tile.y, -1}, 1, -1, true);
    add_block(plan, {plan.player_tile.x, plan.player_tile.y, 1}, 1, 1, true);

    auto giver = [&]() -> NpcPlan* {
        // Returns null when there are no settlers, which happens when the two followers use up the
        // whole budget. Missions then keep -1 as their giver.
        if (settlements.empty() || settlements.front().empty()) return nullptr;
        const auto& members = r.pick(settlements);
        if (members.empty()) return nullptr;
        return &plan.npcs[r.pick(members)];
    };

    // The character's missions: a few in progress, the rest finished.
    const std::int64_t count = std::max(0, params.missions);
    // In progress: one of each kind at least, a fifth of a long history.
    const std::int64_t active =
        std::min<std::int64_t>(count, std::max<std::int64_t>(std::size(kActiveTypes), count / 5));
    // Of the default 40 missions, max(7, 40 / 5) = 8 are in progress, 40 / 10 = 4 failed and the
    // remaining 28 succeeded. They are numbered in this order, so the active ones have uids 1 to
    // 8.
    const std::int64_t failed = count / 10;
    std::vector<std::size_t> marks;  // indexes of NPCs that missions are after
    for (std::int64_t i = 0; i < count; ++i) {
        MissionPlan m;
        m.uid = ids.mission++;
        m.player_id = plan.player_id;
        const bool is_active = i < active;
        m.status = is_active ? "in_progress" : i < active + failed ? "failure" : "success";
        // Active missions go through the types in turn, so the first seven cover each kind once.
        // Finished ones draw theirs at random.
        m.type = is_active ? kActiveTypes[static_cast<std::size_t>(i) % std::size(kActiveTypes)] : r.pick(kHistoryTypes);
        const std::string_view type = m.type;
        NpcPlan* from = type == "MISSION_REACH_SAFETY" ? nullptr : giver();
        if (is_active) {
            if (from) {
                m.npc_id = from->id;
                // The giver's list and the mission's npc_id are set together; both ends are
                // written to different files and have to agree.
                from->assigned.push_back(m.uid);
            }
            if (type == "MISSION_DELIVER_ITEM") {
                m.item = "sealed_letter";
                // The letter goes back to the giver's own tile, converted from squares. Without a
                // giver the mission has no place.
                if (from) m.target = Point3{tile_of_square(from->square.x), tile_of_square(from->square.y), 0};
                // Noted here so that character_save_text puts the item with the character; nothing
                // is placed on the map for it.
                plan.carried.push_back(m.uid);
            } else if (type == "MISSION_FIND_ITEM" || type == "MISSION_GET_BOOK") {
                m.item = type == "MISSION_GET_BOOK" ? "textbook_chemistry" : "mission_package";
                const Point3 t = region_tile(3);
                m.target = t;
                add_block(plan, t, 1, 0, true);
                add_tile(plan, {t.x, t.y, -1}, true);
                // Alternates the hiding place by uid: odd ones lie in the trunk of a vehicle, even
                // ones on the ground. Uids 2 and 4 of the default world are on the ground; with a
                // longer list, 9 and 11 get vehicles.
                if (m.uid % 2) {
                    plan.tiles[t].vehicle_mission = m.uid;
                } else {
                    plan.tiles[t].mission_items.push_back(m.uid);
                }
            } else if (type == "MISSION_ASSASSINATE") {
                const Point3 t = region_tile(5);
                m.target = t;
                add_block(plan, t, 1, 0, false);
                if (npc_budget > 0) {
                    // The victim is a real NPC on the target tile if the budget allows, otherwise
                    // target_npc_id stays -1.
                    m.target_npc_id = add_npc(NpcRole::mark, square_in_tile(r, t.x, t.y)).id;
                    marks.push_back(plan.npcs.size() - 1);
                }
            } else if (type == "MISSION_KILL_MONSTER") {
                const Point3 t = region_tile(3);
                m.target = t;
                add_block(plan, t, 1, 0, false);
                plan.tiles[t].spawn_mission = m.uid;
                // The mission's monster exists twice: as a spawn point at the target tile and as
                // an active monster near the character, which the save writes from this list.
                plan.hunted.push_back(m.uid);
            } else if (type == "MISSION_RECOVER_PRIORITY_DATA") {
                const Point3 t = region_tile(3);
                m.target = t;
                add_tile(plan, {t.x, t.y, -1}, true);
                add_block(plan, t, 1, 0, true);
                // The terminal stands one level below the target tile. That tile was planned a few
                // lines above, so this sets a field of an existing map file.
                plan.tiles[{t.x, t.y, -1}].terminal_mission = m.uid;
            } else {
                m.target = region_tile(6);
            }
            plan.active.push_back(m.uid);
        } else {
            // Some givers of finished missions have died since; their ids
            // stay in the record.
            if (from && r.chance(80)) {
                m.npc_id = from->id;
            } else if (r.chance(70)) {
                // A fresh id that no NPC in the plan has. Taking it from the counter keeps it out
                // of reach of later NPCs and below the counter in the master file.
                m.npc_id = ids.npc++;
            }
            if (type == "MISSION_ASSASSINATE") m.target_npc_id = ids.npc++;
            if (r.chance(60)) m.target = region_tile(2);
            (std::string_view(m.status) == "failure" ? plan.failed : plan.completed).push_back(m.uid);
        }
        // Stored once all fields are set, because the map keeps a copy; changes to `m` after this
        // would be lost.
        plan.missions.emplace(m.uid, m);
    }

    // Missions the settlers offer to whoever asks.
    for (auto& group : settlements) {
        for (std::size_t index : group) {
            NpcPlan& npc = plan.npcs[index];
            // About three settlers in five offer one mission each. These uids follow those of the
            // character's own missions and are in none of the character's lists.
            if (!r.chance(60)) continue;
            MissionPlan m;
            m.uid = ids.mission++;
            m.type = r.pick(kHistoryTypes);
            m.status = "yet_to_start";
            m.npc_id = npc.id;
            npc.offered.push_back(m.uid);
            plan.missions.emplace(m.uid, m);
        }
    }

    // Everyone else wanders the whole grid.
    while (npc_budget > 0) {
        // Runs until the budget is used up, so the source world ends with exactly params.npcs
        // NPCs.
        add_npc(NpcRole::wanderer,
                square_in_tile(r, r.range(plan.tile_min, plan.tile_end - 1), r.range(plan.tile_min, plan.tile_end - 1)));
    }
    // A few more ids belong to NPCs that died.
    ids.npc += r.range(0, 5);

    // Comes last, since it counts the tiles planned so far and only adds what is missing. If the
    // missions alone need more than map_files, nothing is added.
    add_explored_tiles(plan, r, static_cast<std::size_t>(std::max(0, params.map_files)));
    return plan;
}

// A fresh world: one character that has only looked around its starting
// town, a few NPCs nearby and elsewhere, the same overmap grid.
inline WorldPlan plan_target_world(const WorldGenParams& params, const WorldPlan& source) {
    WorldPlan plan;
    // This changed seed also feeds the map files, overmaps and the save, so the same tile looks
    // different in the two worlds.
    plan.seed = params.seed ^ 0x5bd1e995ULL;
    plan.source = false;
    lay_out_grid(plan, params);
    Rng r(seed_of(plan.seed, 2));
    IdCounters& ids = plan.ids;
    plan.player_id = kTargetPlayerId;
    plan.player_name = kTargetName;
    // The reason the source has to be planned first: the target character stands at a fixed
    // distance from the source character.
    plan.player_tile = {source.player_tile.x + kOffsetX, source.player_tile.y + kOffsetY, 0};
    plan.player_square = {plan.player_tile.x * 24 + 5, plan.player_tile.y * 24 + 18, 0};
    plan.turn = kTargetTurn;

    // Never below three, because the missions below are given to the first three NPCs by index.
    // The default of 300 gives 75.
    const std::int64_t count = std::max<std::int64_t>(3, params.npcs / 4);
    auto add_npc = [&](NpcRole role, const Point3& square) {
        // Ids run 1, 2, 3, then 5: the player already has 4, and two characters of one world must
        // not share an id.
        if (ids.npc == plan.player_id) ++ids.npc;
        NpcPlan npc;
        npc.id = ids.npc++;
        npc.name = npc_name(r);
        npc.square = square;
        npc.role = role;
        plan.npcs.push_back(std::move(npc));
    };
    // Starting companions at the character's tile, within the destination.
    for (int i = 0; i < 3; ++i) add_npc(NpcRole::settler, square_in_tile(r, plan.player_tile.x, plan.player_tile.y));
    while (static_cast<std::int64_t>(plan.npcs.size()) < count) {
        add_npc(NpcRole::wanderer,
                square_in_tile(r, r.range(plan.tile_min, plan.tile_end - 1), r.range(plan.tile_min, plan.tile_end - 1)));
    }
    // With exactly three NPCs the counter still stands at 4, the player's own id. It has to end
    // above it, as the master file states it as the next free one.
    if (ids.npc <= plan.player_id) ids.npc = plan.player_id + 1;
    // The starting companions offer a mission each; nobody took one yet.
    for (int i = 0; i < 3; ++i) {
        MissionPlan m;
        m.uid = ids.mission++;
        m.type = kHistoryTypes[static_cast<std::size_t>(i)];
        m.status = "yet_to_start";
        m.npc_id = plan.npcs[static_cast<std::size_t>(i)].id;
        // Relies on the three settlers having been added before the wanderers.
        plan.npcs[static_cast<std::size_t>(i)].offered.push_back(m.uid);
        plan.missions.emplace(m.uid, m);
    }

    add_block(plan, plan.player_tile, 1, 0, true);
    add_block(plan, {plan.player_tile.x, plan.player_tile.y, -1}, 1, -1, true);
    add_block(plan, {plan.player_tile.x, plan.player_tile.y, 1}, 1, 1, true);
    // The three blocks above are 9 tiles on 3 levels, hence the 27. The default of 40000 gives
    // 2000 map files here.
    add_explored_tiles(plan, r, static_cast<std::size_t>(std::max(27, params.map_files / 20)));
    return plan;
}

// ---------------------------------------------------------------------------
// Documents of a world.

inline std::string overmap_text(const WorldPlan& plan, std::int64_t ox, std::int64_t oy,
                                const std::vector<const NpcPlan*>& npcs, IdCounters& ids) {
    Rng r(seed_of(plan.seed, 31, ox, oy));
    std::string s;
    s.reserve(256 * 1024);
    s += R"({"layers":[)";
    const std::vector<Layer> layers = overmap_layers(plan.seed, ox, oy);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (i) s += ',';
        put_layer(s, layers[i]);
    }
    s += R"(],"region_id":"default","monster_groups":[],"cities":[)";
    for (int i = static_cast<int>(r.range(1, 3)); i > 0; --i) {
        // The lists that count down add a comma while more elements follow. They start from at
        // least one, so no empty case arises.
        put(s, R"({{"name":"{} {}","pos":[{},{}],"size":{}}}{})", r.pick(kLastNames),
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
    const Point3 camp = plan.camp_tile.value_or(Point3{kNowhere, kNowhere, kNowhere});
    for (std::size_t i = 0; i < npcs.size(); ++i) {
        if (i) s += ',';
        // Each NPC has a generator seeded by its id. Its skills and belongings do not change when
        // others are added to or removed from the overmap; only the item uids shift.
        Rng npc_rng(seed_of(plan.seed, 41, npcs[i]->id));
        put_npc(s, npc_rng, ids, plan.turn, *npcs[i], camp);
    }
    s += R"(],"camps":[)";
    // The camp is written on the one overmap it stands on: tile -340 belongs to overmap -2.
    if (plan.camp_tile && overmap_of_tile(camp.x) == ox && overmap_of_tile(camp.y) == oy) {
        s += R"({"name":"Ridge Camp","pos":)";
        put_point(s, camp);
        s += R"(,"bb_pos":[6,6,0],"sort_points":[],"expansions":[{"dir":"[B]","type":"faction_base_camp_0",)"
             R"("provides":[],"in_progress":[]}],"fuel_types":[],"loot_validated":true})";
    }
    s += R"(],"overmap_special_placements":[],"mapgen_arg_storage":{},"horde_map":[)";
    {
        // The overmap's first square. One overmap is 180 * 24 = 4320 squares wide, which is where
        // the 4319 below comes from; for overmap -2 the squares start at -8640.
        const std::int64_t sx = ox * kTilesPerOvermap * 24, sy = oy * kTilesPerOvermap * 24;
        Comma comma(s);
        for (int i = static_cast<int>(r.range(6, 24)); i > 0; --i) {
            comma();
            const Point3 at{sx + r.range(0, 4319), sy + r.range(0, 4319), 0};
            put_point(s, at);
            put(s, R"(,{{"type":"GROUP_ZOMBIE","population":{},"interest":{},"dying":false,"horde":true,)"
                   R"("horde_behaviour":"city","diffuse":false,"target":)",
                r.range(4, 60), r.range(0, 100));
            put_point(s, at.x + r.range(-200, 200), at.y + r.range(-200, 200), 0);
            s += R"(,"monsters":[]},)";
            put_point(s, at.x + r.range(-48, 48), at.y + r.range(-48, 48), 0);
            put(s, ",{},{},{}", plan.turn - r.range(0, 100000), r.range(0, 3), r.range(1, 10));
        }
    }
    s += R"(],"map_data":[)";
    {
        // What the character has seen and noted of the ground level.
        s += R"({"z":0,"explored":[)";
        std::int64_t left = static_cast<std::int64_t>(kOvermapLayerTiles);
        bool seen = false;
        Comma comma(s);
        while (left > 0) {
            // Cut to what is left, so that the alternating runs of unseen and seen tiles add up to
            // exactly one layer.
            const std::int64_t n = std::min(left, r.range(1, 400));
            comma();
            put(s, "[{},{}]", seen ? "true" : "false", n);
            seen = !seen;
            left -= n;
        }
        s += R"(],"notes":[)";
        for (int i = static_cast<int>(r.range(0, 8)); i > 0; --i) {
            put(s, R"({{"x":{},"y":{},"text":"Note {}"}}{})", r.range(0, 179), r.range(0, 179), i, i > 1 ? "," : "");
        }
        s += "]}";
    }
    s += "]}";
    return s;
}

inline std::string character_save_text(const WorldPlan& plan, IdCounters& ids) {
    Rng r(seed_of(plan.seed, 51));
    // Rounds towards minus infinity, whereas a plain C++ division rounds towards zero and would
    // give a wrong submap for negative squares. The source character's x of 2171 lies in submap
    // 180; with 360 submaps to an overmap, that is levx 180 on overmap 0.
    const std::int64_t sx = floor_div(plan.player_square.x, kSquaresPerSubmap);
    const std::int64_t sy = floor_div(plan.player_square.y, kSquaresPerSubmap);
    constexpr std::int64_t per_overmap = kTilesPerOvermap * kSubmapsPerOvermapTile;
    std::string s;
    put(s,
        R"({{"savegame_loading_version":{},"turn":{},"calendar_start":0,"game_start":0,"initial_season":"SPRING",)"
        R"("auto_travel_mode":false,"run_mode":1,"mostseen":0,"levx":{},"levy":{},"levz":0,"om_x":{},"om_y":{},)"
        R"("grscent":"","typescent":"","active_monsters":[)",
        kSaveVersion, plan.turn, floor_mod(sx, per_overmap), floor_mod(sy, per_overmap), floor_div(sx, per_overmap),
        floor_div(sy, per_overmap));
    {
        Comma comma(s);
        // A mission below 0 leaves mission_ids empty. Any `friendly` other than 0, including the
        // dog's -1, puts the monster on the player's side.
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
            monster(r.pick(kMonsters), {p.x + r.range(-120, 120), p.y + r.range(-120, 120), 0}, -1, 0);
        }
        if (plan.source) monster("mon_dog", {p.x + 1, p.y, 0}, -1, -1);
        // Hunted monsters stand 20 squares away in y and carry the uid of the mission they belong
        // to.
        for (std::int64_t mission : plan.hunted) monster("mon_zombie_brute", {p.x + r.range(-20, 20), p.y + 20, 0}, mission, 0);
    }
    s += R"(],"stair_monsters":[],"kill_tracker":{"kills":{)";
    for (std::size_t i = 0; i < std::size(kMonsters); ++i) {
        put(s, R"({}"{}":{})", i ? "," : "", kMonsters[i], plan.source ? r.range(0, 400) : 0);
    }
    // Takes off the common base of the two turn constants, leaving 1187400 for the source and 3600
    // for the target.
    put(s, R"(}},"npc_kills":[]}},"stats_tracker":{{"data":{{"avatar_moves":{{"count":{}}}}}}},)",
        plan.turn - 5256000);
    s += R"("achievements_tracker":{"enabled_achievements":[],"initial_achievements":[],"achievements_status":{}},)";
    s += R"("player":{)";
    // The first carried mission item goes into the backpack, the others into
    // the inventory.
    MissionItems carried;
    // Starts at the second entry, because the first is put into the backpack further down. In the
    // default world uid 1 goes there and uid 8 into the inventory. With one entry or none, the
    // loop does not run.
    for (std::size_t i = 1; i < plan.carried.size(); ++i) {
        carried.emplace_back(plan.carried[i], plan.missions.at(plan.carried[i]).item);
    }
    put_character_common(s, r, ids, plan.turn, plan.player_id, plan.player_name, plan.player_square, plan.source,
                         carried);
    s += R"(,"worn":[)";
    put_item(s, r, ids, plan.turn, 0, -1, "jeans");
    s += ',';
    put_item(s, r, ids, plan.turn, 0, -1, "hoodie");
    s += ',';
    // Written by hand and not through put_item, because that one adds no contents to an item with
    // a fixed type. It therefore has to take its own item uid.
    put(s, R"({{"typeid":"backpack","uid":{},"bday":{},"contents":{{"contents":[{{"pocket_type":2,"contents":[)",
        ids.item++, plan.turn - 800000);
    {
        Comma comma(s);
        for (int i = static_cast<int>(r.range(2, 8)); i > 0; --i) {
            comma();
            // Depth 1, as these items already lie in a container: a bag among them may hold more
            // items, but the bags in that one may not.
            put_item(s, r, ids, plan.turn, 1);
        }
        if (!plan.carried.empty()) {
            comma();
            put_item(s, r, ids, plan.turn, 1, plan.carried.front(), plan.missions.at(plan.carried.front()).item);
        }
    }
    s += R"(],"_sealed":false,"allowed":true,"no_rigid":[]}]}}])";
    auto uid_list = [&](const char* key, const std::vector<std::int64_t>& uids) {
        // Brings its own leading comma, so it can only follow another member.
        put(s, R"(,"{}":[)", key);
        for (std::size_t i = 0; i < uids.size(); ++i) put(s, "{}{}", i ? "," : "", uids[i]);
        s += ']';
    };
    uid_list("active_missions", plan.active);
    uid_list("completed_missions", plan.completed);
    uid_list("failed_missions", plan.failed);
    put(s, R"(,"active_mission":{})", plan.active.empty() ? -1 : plan.active.front());
    uid_list("followers", plan.followers);
    s += R"(,"camps":[)";
    if (plan.camp_tile) {
        s += R"({"name":"Ridge Camp","pos":)";
        put_point(s, *plan.camp_tile);
        s += '}';
    }
    s += R"(],"learned_recipes":[)";
    for (std::size_t i = 0; i < std::size(kRecipes); ++i) put(s, R"({}"{}")", i ? "," : "", kRecipes[i]);
    s += R"(],"proficiencies":{"known":["prof_knapping","prof_carving"],"learning":[]},)";
    s += R"("grab_point":[0,0,0],"grab_type":"OBJECT_NONE","power_level":"0 kJ","max_power_level":"0 kJ"}})";
    return s;
}

// Must come after all other documents of the world. The counters hold the next free numbers, and
// only then do they lie above every identifier written.
inline std::string master_text(const WorldPlan& plan, const IdCounters& ids) {
    std::string s;
    put(s,
        R"({{"next_mission_id":{},"next_npc_id":{},"next_item_uid":{},"next_monster_uid":{},"next_vehicle_uid":{},)",
        ids.mission, ids.npc, ids.item, ids.monster, ids.vehicle);
    s += R"("active_missions":[)";
    bool first = true;
    // Every mission of the world, also those merely on offer, in order of uid since the map is
    // sorted.
    for (const auto& [uid, mission] : plan.missions) {
        if (!first) s += ',';
        first = false;
        put_mission(s, mission, plan.turn);
    }
    s += R"(],"factions":[)";
    const char* const factions[] = {"your_followers", "free_merchants", "old_guard", "tacoma_commune",
                                    plan.source ? "hells_raiders" : "lobby_beggars"};
    for (std::size_t i = 0; i < std::size(factions); ++i) {
        put(s, R"({}{{"id":"{}","name":"{}","likes_u":{},"respects_u":{},"known_by_u":true,"size":{},"power":{},)"
               R"("relations":{{"your_followers":{{"kill on sight":false,"share my stuff":{}}}}}}})",
            i ? "," : "", factions[i], factions[i], i * 7 % 20, i * 3 % 10, 10 + i * 13, 50 + i * 11,
            i == 0 ? "true" : "false");
    }
    // The remainder keeps the number below 1000000007 whatever the 64-bit seed is, so it fits a
    // signed 32-bit integer.
    put(s, R"(],"seed":{},"placed_unique_specials":["Refugee Center"],"weather":{{"lightning":false,"temperature":12}}}})",
        plan.seed % 1000000007);
    return s;
}

// Returns the contents by file name; the caller adds the folder. These files belong to the
// character save through the shared stem.
inline std::map<std::string, std::string> side_files(const WorldPlan& plan, const std::string& stem) {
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

// ---------------------------------------------------------------------------
// Dictionaries.

// Trains a zstd dictionary on `samples`; a smaller dictionary is tried when
// there is too little material for the requested size.
inline std::string train_dictionary(const std::vector<std::string>& samples, std::size_t capacity = 112640) {
    // The trainer wants all samples in one buffer without gaps, plus their lengths in the same
    // order.
    std::string joined;
    std::vector<std::size_t> sizes;
    for (const auto& sample : samples) {
        joined += sample;
        sizes.push_back(sample.size());
    }
    // At most a sixteenth of the material, but 1024 bytes at the least: 1 MiB of samples gives
    // 65536 bytes, and from 1802240 bytes on the full 112640 are used.
    capacity = std::min(capacity, std::max<std::size_t>(1024, joined.size() / 16));
    // The trainer reports an error when the samples do not suffice, and half the size is tried
    // next. From 1024 the tries are 1024, 512 and 256, after which it gives up.
    for (; capacity >= 256; capacity /= 2) {
        std::string dictionary(capacity, '\0');
        const std::size_t size = ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), joined.data(),
                                                       sizes.data(), static_cast<unsigned>(sizes.size()));
        if (!ZDICT_isError(size)) {
            // The trainer may use less than the buffer, so the rest is cut off and does not end up
            // in the dictionary file.
            dictionary.resize(size);
            return dictionary;
        }
    }
    fail("dictionary training failed");
}

// Cuts long texts into pieces, which the trainer takes as samples.
inline void add_samples(std::vector<std::string>& samples, const std::string& text, std::size_t piece = 16384) {
    // The last piece is whatever remains: 40000 bytes give pieces of 16384, 16384 and 7232. An
    // empty text adds nothing.
    for (std::size_t at = 0; at < text.size(); at += piece) samples.push_back(text.substr(at, piece));
}

// ---------------------------------------------------------------------------
// Writing files: archives are compressed and written on worker threads while
// the next content is made.

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // One check after close covers opening, writing and the final flush. A check before close
    // could miss an error, since the stream may still hold buffered data then.
    if (!out) fail(fmt::format("writing {}", path.string()));
}

class WriterPool {
public:
    explicit WriterPool(unsigned threads) {
        threads = std::max(1u, threads);
        // Started in the body, when all members exist. In the initializer list the threads could
        // reach the mutex, declared after them, before it is constructed.
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
    }
    WriterPool(const WriterPool&) = delete;
    WriterPool& operator=(const WriterPool&) = delete;
    ~WriterPool() {
        // Waits for the jobs still queued when an exception leaves write_world, since destroying a
        // thread that can still be joined ends the program. Errors are dropped here, as a
        // destructor must not throw; call finish to see them.
        try {
            finish();
        } catch (...) {
        }
    }

    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        // Blocks the caller while two jobs per worker are waiting, so with 8 workers at most 16
        // queued texts take up memory. Not to be called after finish, when no worker is left to
        // run the job.
        room_.wait(lock, [&] { return jobs_.size() < 2 * workers_.size(); });
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }

    // Waits for every job; rethrows the first failure.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, so that a worker cannot look at it, find it unset, and go to
            // sleep just as the wake-up passes by.
            done_ = true;
        }
        ready_.notify_all();
        for (auto& worker : workers_) {
            // Checked because the destructor calls finish a second time after a normal end.
            if (worker.joinable()) worker.join();
        }
        // Read without the lock, as all workers have been joined by now. The exchange clears it,
        // so a second call does not throw the same error again.
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return done_ || !jobs_.empty(); });
                // Leaves only with an empty queue, so jobs submitted before finish are still
                // carried out.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                // Taking a job makes room for one more, so one waiting submit is enough to wake.
                // The lock ends with this block, and jobs run side by side without it.
                room_.notify_one();
            }
            try {
                job();
            } catch (...) {
                std::lock_guard lock(mutex_);
                // An exception leaving a thread would end the program, so it is kept for finish.
                // The first one in time counts; the remaining jobs still run.
                if (!failure_) failure_ = std::current_exception();
            }
        }
    }

    std::vector<std::thread> workers_;
    std::deque<std::function<void()>> jobs_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    bool done_ = false;
    std::exception_ptr failure_;
};

struct Dictionaries {
    // Shared, since jobs in the pool hold on to them. A null pointer means not trained yet.
    std::shared_ptr<const std::string> maps;
    std::shared_ptr<const std::string> overmaps;
};

// Writes one world from its plan. Identifiers are taken from the plan's
// counters in a fixed order: the character save, the overmaps, the map files;
// "master.gsav" records the counters last. `dictionaries` are trained on this
// world's content when empty (archived worlds only).
inline WorldFigures write_world(const fs::path& folder, WorldPlan& plan, const WorldGenParams& params,
                                Dictionaries& dictionaries) {
    WorldFigures figures;
    IdCounters& ids = plan.ids;
    const std::string stem = save_stem(plan.player_name);
    // Counts the character save, the overmaps, the map files and the master file. The option files
    // and the character's side files are not passed to it.
    auto record = [&](const std::string& text) { figures.json_bytes += text.size(); };

    // Removes a world left from an earlier run with all its files, so that none of them gets
    // counted or read along with the new ones.
    fs::remove_all(folder);
    fs::create_directories(folder);

    // Small files at the top.
    const std::string mods = plan.source ? R"(["dda","no_npc_food"])" : R"(["dda","no_npc_food","aftershock"])";
    write_file(folder / "mods.json", mods);
    write_file(folder / "worldoptions.json",
               R"([{"info":"","default":"reset","name":"WORLD_END","value":"reset"},)"
               R"({"info":"","default":"8","name":"CITY_SIZE","value":"8"}])");
    // The first document to take identifiers. Moving it behind the overmaps or map files would
    // change the uids in all of them.
    const std::string save = character_save_text(plan, ids);
    record(save);
    write_file(folder / (stem + ".sav"), save);
    for (const auto& [name, text] : side_files(plan, stem)) write_file(folder / name, text);

    // Overmaps, with the NPCs standing on each.
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<const NpcPlan*>> npcs_by_overmap;
    // Points into plan.npcs, which is not changed from here on. Squares are turned into tiles and
    // those into overmaps.
    for (const NpcPlan& npc : plan.npcs) {
        npcs_by_overmap[{overmap_of_tile(tile_of_square(npc.square.x)), overmap_of_tile(tile_of_square(npc.square.y))}]
            .push_back(&npc);
    }
    std::vector<std::pair<RelPath, std::string>> overmaps;
    for (std::int64_t oy = plan.overmap_min; oy < plan.overmap_min + plan.overmaps_per_side; ++oy) {
        for (std::int64_t ox = plan.overmap_min; ox < plan.overmap_min + plan.overmaps_per_side; ++ox) {
            static const std::vector<const NpcPlan*> none;
            const auto found = npcs_by_overmap.find({ox, oy});
            // The name is asked for by the overmap's first tile, hence the multiplication. The
            // text is made right here, as it takes item uids for the NPCs' belongings.
            overmaps.emplace_back(overmap_file_name(ox * kTilesPerOvermap, oy * kTilesPerOvermap),
                                  overmap_text(plan, ox, oy, found == npcs_by_overmap.end() ? none : found->second, ids));
            record(overmaps.back().second);
        }
    }
    figures.overmaps = overmaps.size();
    figures.npcs = plan.npcs.size();

    // Has to happen before the texts are moved into the jobs below. The second world of a pair
    // finds the pointer set and skips the training.
    if (params.archived && !dictionaries.overmaps) {
        std::vector<std::string> samples;
        for (const auto& [path, text] : overmaps) add_samples(samples, text);
        dictionaries.overmaps = std::make_shared<const std::string>(train_dictionary(samples));
    }
    if (params.archived && !dictionaries.maps) {
        // Samples: map files of tiles spread over the plan; only their
        // identifiers differ from the files written below.
        std::vector<std::string> samples;
        // A copy of the counters: the samples use up numbers without leaving gaps in the world's
        // own.
        IdCounters scratch = ids;
        // Takes every step-th tile: 40000 tiles give a step of 100 and so 400 samples. Sampling
        // also ends early once more than 24 MiB of text has been gathered.
        const std::size_t step = std::max<std::size_t>(1, plan.tiles.size() / 400);
        std::size_t index = 0, bytes = 0;
        for (const auto& [tile, content] : plan.tiles) {
            if (index++ % step) continue;
            samples.push_back(map_file_text(plan.seed, tile, content, scratch, plan.turn));
            bytes += samples.back().size();
            if (bytes > 24u << 20) break;
        }
        dictionaries.maps = std::make_shared<const std::string>(train_dictionary(samples));
    }
    if (params.archived) {
        // Both files hold exactly the dictionary given to the compressor. In a pair, the target
        // world gets a copy of the ones trained on the source.
        write_file(folder / "maps.dict", *dictionaries.maps);
        write_file(folder / "overmaps.dict", *dictionaries.overmaps);
    }

    // One to eight threads; the inner limit is needed because hardware_concurrency may return 0
    // when the number is unknown.
    WriterPool pool(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    for (auto& [path, text] : overmaps) {
        if (params.archived) {
            // Behind a shared pointer because std::function copies its callable, and that would
            // otherwise copy the whole text. The job also has to outlive this round of the loop.
            auto entries = std::make_shared<ZzipEntries>();
            entries->emplace(path.text(), std::move(text));
            const fs::path archive = folder / "overmaps" / (path.text() + ".zzip");
            // Captured by value: by the time a worker gets to the job, the loop variables have
            // moved on.
            pool.submit([entries, archive, dictionary = dictionaries.overmaps] {
                write_file(archive, write_zzip_archive(*entries, *dictionary));
            });
        } else {
            auto bytes = std::make_shared<std::string>(std::move(text));
            pool.submit([bytes, file = path.under(folder)] { write_file(file, *bytes); });
        }
    }
    overmaps.clear();

    // Map files, one archive per map segment and level.
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::vector<const std::pair<const Point3, TileContent>*>>
        segments;
    // The addresses stay valid, since a std::map does not move its elements and the plan is not
    // changed while they are in use.
    for (const auto& entry : plan.tiles) {
        const Point3& t = entry.first;
        segments[{segment_of_tile(t.x), segment_of_tile(t.y), t.z}].push_back(&entry);
    }
    for (const auto& [segment, tiles] : segments) {
        auto entries = std::make_shared<ZzipEntries>();
        for (const auto* entry : tiles) {
            const RelPath path = map_file_path(entry->first.x, entry->first.y, entry->first.z);
            // Made on this thread and not in the job, because it takes identifiers. In the pool,
            // the uids would depend on which worker came first.
            std::string text = map_file_text(plan.seed, entry->first, entry->second, ids, plan.turn);
            record(text);
            if (params.archived) {
                // Map entries are keyed by the file name alone, while the overmap archives above
                // use the full relative path.
                entries->emplace(path.file_name(), std::move(text));
            } else {
                auto bytes = std::make_shared<std::string>(std::move(text));
                pool.submit([bytes, file = path.under(folder)] { write_file(file, *bytes); });
            }
        }
        figures.map_files += tiles.size();
        if (params.archived) {
            // All tiles of a segment and level share one folder, so any of them can name the
            // archive; the list has at least one entry by construction. "maps/SX.SY.Z" becomes
            // "maps/SX.SY.Z.zzip".
            const RelPath first = map_file_path(tiles.front()->first.x, tiles.front()->first.y, tiles.front()->first.z);
            const fs::path archive = folder / (first.parent().text() + ".zzip");
            pool.submit([entries, archive, dictionary = dictionaries.maps] {
                write_file(archive, write_zzip_archive(*entries, *dictionary));
            });
        }
    }
    // Write errors of the workers surface here. It also has to precede folder_usage, which would
    // otherwise count files that are missing or half written.
    pool.finish();

    const std::string master = master_text(plan, ids);
    record(master);
    write_file(folder / "master.gsav", master);
    figures.missions = plan.missions.size();
    // After the master file, so that it is included in the count.
    std::tie(figures.files, figures.disk_bytes) = folder_usage(folder);
    return figures;
}

}  // namespace world_gen_detail

inline GeneratedPair world_pair_layout(const std::filesystem::path& out) {
    using namespace world_gen_detail;
    GeneratedPair pair;
    pair.save_folder = out;
    pair.source_world = out / kSourceWorld;
    pair.target_world = out / kTargetWorld;
    // Uses the same save_stem as write_world, which is what makes this path match the file really
    // written.
    pair.source_save = RelPath(save_stem(kSourceName) + ".sav");
    pair.target_save = RelPath(save_stem(kTargetName) + ".sav");
    return pair;
}

inline GeneratedPair generate_world_pair(const std::filesystem::path& out, const WorldGenParams& params) {
    using namespace world_gen_detail;
    GeneratedPair pair = world_pair_layout(out);
    try {
        // write_world replaces only the two world folders, so anything else in an existing save
        // folder stays.
        std::filesystem::create_directories(out);
        WorldPlan source = plan_source_world(params);
        WorldPlan target = plan_target_world(params, source);
        Dictionaries dictionaries;
        // The order matters: this call fills `dictionaries`, and the next one uses them.
        pair.source = write_world(pair.source_world, source, params, dictionaries);
        pair.target = write_world(pair.target_world, target, params, dictionaries);
    } catch (const Error&) {
        // The more specific clause comes first, so an Error passes through with its own text.
        // Other standard exceptions, such as a file system error, are turned into an Error that
        // names the folder.
        throw;
    } catch (const std::exception& e) {
        fail(fmt::format("generating worlds in {}: {}", out.string(), e.what()));
    }
    return pair;
}

inline WorldGenParams scaled_world(const WorldGenParams& base, int factor) {
    // Finds the largest whole number whose square is at most the factor: 4 gives 2, and 5 to 8
    // also give 2. A factor of 4 turns the default into 10 overmaps per side, 160000 map files,
    // 1200 NPCs and 160 missions.
    int side = 1;
    while ((side + 1) * (side + 1) <= factor) ++side;
    WorldGenParams params = base;
    params.overmaps_per_side = base.overmaps_per_side * side;
    params.map_files = base.map_files * factor;
    params.npcs = base.npcs * factor;
    params.missions = base.missions * factor;
    return params;
}

inline std::pair<std::uint64_t, std::uint64_t> folder_usage(const std::filesystem::path& folder) {
    std::uint64_t files = 0, bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Folders are walked through but not counted, neither as files nor with a size.
        if (entry.is_regular_file()) {
            ++files;
            bytes += entry.file_size();
        }
    }
    return {files, bytes};
}

}  // namespace corvane::bench
