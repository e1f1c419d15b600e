/*
 * Builds the text of one map file: a JSON list of four submaps, each with random terrain and
 * contents. map_file_text seeds a generator for the tile and calls put_submap four times;
 * put_submap writes the keys and brackets, while put_terrain and the methods of SubmapFill write
 * the lists. All of them draw from the same generator and the same id counters, so adding,
 * removing or moving a draw changes what follows it in the file. Mission content goes into the
 * first submap only.
 */
#include "map_files.h"

#include <algorithm>

#include "catalogue.h"
#include "items.h"
#include "json_text.h"
#include "random.h"

namespace corvane::bench::gen {

namespace {

const char* const ground_terrain[] = {"t_grass", "t_grass", "t_grass_long", "t_dirt", "t_shrub",
                                      "t_tree_young", "t_tree", "t_underbrush", "t_grass_dead"};
const char* const town_terrain[] = {"t_floor", "t_floor", "t_carpet_red", "t_wall_wood", "t_door_c",
                                    "t_window", "t_pavement", "t_sidewalk", "t_grass", "t_linoleum_white"};
const char* const furniture[] = {"f_chair", "f_table", "f_bed", "f_dresser", "f_locker", "f_bookcase",
                                 "f_fridge", "f_oven", "f_sink", "f_toilet", "f_cupboard", "f_sofa"};

// Writes terrain as runs until 144 cells are covered. The town flag matters on level 0 only; above
// and below it the level alone picks the terrain. Two runs in a row may name the same terrain, as
// they are not merged.
void put_terrain(std::string& s, Rng& r, std::int64_t z, bool town) {
    s += R"("terrain":[)";
    Comma comma(s);
    for (int cells = 0; cells < 144;) {
        const char* t = z > 0   ? (r.chance(70) ? "t_open_air" : "t_flat_roof")
                        : z < 0 ? (r.chance(75) ? "t_rock" : "t_rock_floor")
                        : town  ? r.pick(town_terrain)
                                : r.pick(ground_terrain);
        // The last run is cut to what is left: at cells = 140 a drawn length of 9 becomes 4, so
        // the runs add up to exactly 144.
        const int run = std::min(144 - cells, static_cast<int>(r.range(1, z == 0 ? 12 : 40)));
        comma();
        // A single cell is written as a bare string, a longer run as a pair of name and length.
        if (run == 1) {
            put(s, R"("{}")", t);
        } else {
            put(s, R"(["{}",{}])", t, run);
        }
        cells += run;
    }
    s += ']';
}

// What one submap is made of beside its terrain.
struct SubmapFill {
    // The references point at put_submap's arguments, so a SubmapFill must not outlive that call.
    // It is filled by position there, so a change in the order of these fields has to be made in
    // both places.
    Rng& r;
    IdCounters& ids;
    const TileContent& content;
    // The first submap of the file, which holds what missions left.
    bool first;
    std::int64_t z;
    std::int64_t turn;
    // Houses and shops on the ground level and next to it.
    bool dense;

    void put_furniture(std::string& s) {
        Comma comma(s);
        for (int i = dense ? static_cast<int>(r.range(4, 20)) : static_cast<int>(r.range(0, 2)); i > 0; --i) {
            comma();
            put(s, R"([{},{},"{}"])", r.range(0, 11), r.range(0, 11), r.pick(furniture));
        }
    }

    // The list is flat: x, y and the item list of one pile, then x, y and the list of the next.
    // The Comma separates piles, while the commas inside a pile are part of the format string.
    void put_item_piles(std::string& s) {
        Comma comma(s);
        const int piles = dense ? static_cast<int>(r.range(8, 30)) : static_cast<int>(r.range(0, 3));
        for (int i = 0; i < piles; ++i) {
            comma();
            put(s, "{},{},", r.range(0, 11), r.range(0, 11));
            put_item_list(s, r, ids, turn, 0, static_cast<int>(r.range(1, dense ? 5 : 2)));
        }
        // All mission items of the tile share one extra pile, which is written even if no random
        // pile was.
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

    void put_fields(std::string& s) {
        Comma comma(s);
        for (int i = static_cast<int>(r.range(0, dense ? 4 : 1)); i > 0; --i) {
            comma();
            put(s, R"({},{},["fd_blood",{},{}])", r.range(0, 11), r.range(0, 11), r.range(1, 3), r.range(0, 6000));
        }
    }

    void put_spawns(std::string& s) {
        Comma comma(s);
        // The count is drawn only if the chance succeeds; otherwise i starts at 0 and nothing is
        // written.
        for (int i = r.chance(z == 0 ? 15 : 4) ? static_cast<int>(r.range(1, 3)) : 0; i > 0; --i) {
            comma();
            put(s, R"(["{}",{},{},{},-1,-1,false,"NONE"])", r.pick(monsters), r.range(1, 4), r.range(0, 11),
                r.range(0, 11));
        }
        // The sixth element carries the mission's id; the ordinary spawns above have -1 there.
        if (first && content.spawn_mission >= 0) {
            comma();
            put(s, R"(["mon_zombie_brute",1,{},{},-1,{},false,"Target"])", r.range(0, 11), r.range(0, 11),
                content.spawn_mission);
        }
    }

    void put_vehicles(std::string& s) {
        Comma comma(s);
        // A random vehicle needs level 0 of a town, but the mission vehicle below depends on
        // neither. Passing -1 means that no mission item is put in the trunk.
        if (z == 0 && content.town && r.chance(10)) {
            comma();
            put_vehicle(s, r, ids, turn, -1);
        }
        if (first && content.vehicle_mission >= 0) {
            comma();
            put_vehicle(s, r, ids, turn, content.vehicle_mission);
        }
    }

    void put_computers(std::string& s) {
        // At most one terminal is written, so this list needs no Comma.
        if (first && content.terminal_mission >= 0) {
            put(s,
                R"({{"name":"Research Terminal","mission":{},"security":2,"alerts":0,"next_attempt":0,)"
                R"("options":[{{"name":"Download Data","action":"COMPACT_DOWNLOAD_SOFTWARE","security":0}}],)"
                R"("failures":[{{"action":"COMPFAIL_ALARM"}}],"access_denied":"ERROR! Access denied!","chat_topics":[]}})",
                content.terminal_mission);
        }
    }
};

void put_submap(std::string& s, Rng& r, IdCounters& ids, const Point3& coordinates, const TileContent& content,
                bool first, std::int64_t turn) {
    const std::int64_t z = coordinates.z;
    // Dense content covers levels -1 to 1 of a town; a town tile at level 2 gets the sparse
    // amounts.
    SubmapFill fill{r, ids, content, first, z, turn, content.town && z <= 1 && z >= -1};
    put(s, R"({{"version":{},"coordinates":)", save_version);
    put_point(s, coordinates);
    put(s, R"(,"turn_last_touched":{},"temperature":0,)", turn - r.range(0, 400000));
    put_terrain(s, r, z, content.town);
    put(s, R"(,"radiation":[0,144],"furniture":[)");
    fill.put_furniture(s);
    s += R"(],"items":[)";
    fill.put_item_piles(s);
    s += R"(],"traps":[)";
    if (r.chance(fill.dense ? 30 : 5)) put(s, R"([{},{},"tr_beartrap"])", r.range(0, 11), r.range(0, 11));
    s += R"(],"fields":[)";
    fill.put_fields(s);
    s += R"(],"cosmetics":[)";
    if (fill.dense && r.chance(20)) put(s, R"([{},{},"GRAFFITI","The end is near"])", r.range(0, 11), r.range(0, 11));
    s += R"(],"spawns":[)";
    fill.put_spawns(s);
    s += R"(],"vehicles":[)";
    fill.put_vehicles(s);
    s += R"(],"partial_constructions":[],"computers":[)";
    fill.put_computers(s);
    s += ']';
    if (content.camp) s += R"(,"camp":{"name":"Ridge Camp","bb_pos":[6,6,0],"loot_validated":true})";
    s += '}';
}

}  // namespace

std::string map_file_text(std::uint64_t seed, const Point3& tile, const TileContent& content, IdCounters& ids,
                          std::int64_t turn) {
    // A generator of its own for each tile keeps the draws of one file apart from those of other
    // files. The uids do depend on which files were made before, because ids is shared.
    Rng r(seed_of(seed, 11, tile.x, tile.y, tile.z));
    std::string s;
    s.reserve(content.town ? 48 * 1024 : 8 * 1024);
    s += '[';
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            if (i || j) s += ',';
            // Submap coordinates are twice the tile's, plus 0 or 1: tile (3, -2) gives (6, -4),
            // (7, -4), (6, -3) and (7, -3), in that order. The level is not scaled.
            put_submap(s, r, ids, {tile.x * 2 + i, tile.y * 2 + j, tile.z}, content, i == 0 && j == 0, turn);
        }
    }
    s += ']';
    return s;
}

}  // namespace corvane::bench::gen
