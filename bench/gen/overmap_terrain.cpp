/*
 * Generates the terrain of one overmap on all its levels and appends it as run-length encoded
 * JSON. overmap_layers draws the ground first, where each step paints over the one before: biomes,
 * lake, river, highways, towns. The levels below and above are then derived from the finished
 * ground, so it has to be complete before lay_underground and lay_sky run. One generator, seeded
 * from the world seed and the overmap's position, passes through all steps, so a change in one
 * step's draws alters the later ones. put_overmap_layers turns the result into text.
 */
#include "overmap_terrain.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "json_text.h"
#include "migration/coords.h"
#include "random.h"

namespace corvane::bench::gen {

namespace {

constexpr int levels = 21;
constexpr int lowest_level = -10;

// Overmap terrain by index; the layer generator works on indexes.
enum Omt : std::uint8_t {
    // The order matters: is_building and is_road test ranges of these values, and omt_names is
    // indexed by them. A new entry needs its name at the same place in that table.
    field, forest, forest_thick, forest_water, swamp, lake_surface, lake_shore, river_center, river_east,
    river_west, road_ns, road_ew, road_nesw, house_north, house_east, house_south, house_west, s_gas_north,
    s_grocery_east, s_pharm_north, park, empty_rock, solid_earth, basement, sewer_ns, sewer_ew, subway_ns,
    subway_ew, lab, lab_stairs, mine_shaft, open_air, house_roof, office_tower_1, office_tower_2, radio_tower,
    omt_count
};

const char* const omt_names[omt_count] = {
    "field", "forest", "forest_thick", "forest_water", "swamp", "lake_surface", "lake_shore", "river_center",
    "river_east", "river_west", "road_ns", "road_ew", "road_nesw", "house_north", "house_east", "house_south",
    "house_west", "s_gas_north", "s_grocery_east", "s_pharm_north", "park", "empty_rock", "solid_earth",
    "basement", "sewer_ns", "sewer_ew", "subway_ns", "subway_ew", "lab", "lab_stairs", "mine_shaft", "open_air",
    "house_roof", "office_tower_1", "office_tower_2", "radio_tower",
};

using Layer = std::array<std::uint8_t, overmap_layer_tiles>;

// The range runs from the houses to the last shop. park comes right after it and so does not count
// as a building.
bool is_building(std::uint8_t t) { return t >= house_north && t <= s_pharm_north; }
bool is_road(std::uint8_t t) { return t >= road_ns && t <= road_nesw; }

// Overmap tiles per side of a layer.
constexpr int side = static_cast<int>(tiles_per_overmap);
// Tiles are stored row by row, without a bounds check; callers keep x and y within 0 to side - 1.
std::size_t at(int x, int y) { return static_cast<std::size_t>(y * side + x); }

// Level -10 is index 0, the ground is index 10 and level 10 is index 20.
Layer& layer_at(std::vector<Layer>& layers, int level) {
    return layers[static_cast<std::size_t>(level - lowest_level)];
}

// Ground: patches of open land and wood broken up tile by tile.
void lay_biomes(Rng& r, Layer& ground) {
    static constexpr std::uint8_t biomes[] = {field, field, field, forest, forest, forest_thick, swamp, field};
    for (int by = 0; by < side; by += 9) {
        for (int bx = 0; bx < side; bx += 9) {
            const std::uint8_t biome = biomes[r.range(0, std::size(biomes) - 1)];
            // Patches are not cut at the edge, so side must be a multiple of 9; otherwise the last
            // ones would write outside their row or the layer.
            for (int y = by; y < by + 9; ++y) {
                for (int x = bx; x < bx + 9; ++x) {
                    std::uint8_t t = biome;
                    // A broken-up tile becomes field or a kind of wood. Inside a forest patch the
                    // wood is forest_water, since plain forest would not show there.
                    if (r.chance(18)) t = r.chance(50) ? field : (biome == forest ? forest_water : forest);
                    ground[at(x, y)] = t;
                }
            }
        }
    }
}

// Now and then a lake.
void add_lake(Rng& r, Layer& ground) {
    if (!r.chance(60)) return;
    // The centre stays 20 tiles from the edge and the shore reaches at most 13 tiles out, so the
    // loops below need no bounds check.
    const int cx = static_cast<int>(r.range(20, side - 20)), cy = static_cast<int>(r.range(20, side - 20));
    const int radius = static_cast<int>(r.range(4, 12));
    for (int y = cy - radius - 1; y <= cy + radius + 1; ++y) {
        for (int x = cx - radius - 1; x <= cx + radius + 1; ++x) {
            // Squared distances avoid a square root. With radius 4, offset (4, 0) gives 16 and is
            // lake, (3, 3) gives 18 and is shore, and (4, 4) gives 32 and is left as it was.
            const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d <= radius * radius) ground[at(x, y)] = lake_surface;
            else if (d <= (radius + 1) * (radius + 1)) ground[at(x, y)] = lake_shore;
        }
    }
}

// A river from north to south.
void add_river(Rng& r, Layer& ground) {
    int x = static_cast<int>(r.range(10, side - 10));
    for (int y = 0; y < side; ++y) {
        // The course shifts by at most one tile a row, so the river stays connected. The clamp
        // leaves room for the banks at x - 1 and x + 1.
        x = std::clamp(x + static_cast<int>(r.range(-1, 1)), 2, side - 3);
        ground[at(x - 1, y)] = river_west;
        ground[at(x, y)] = river_center;
        ground[at(x + 1, y)] = river_east;
    }
}

void add_highways(Rng& r, Layer& ground) {
    for (int k = static_cast<int>(r.range(1, 2)); k > 0; --k) {
        const int y = static_cast<int>(r.range(3, side - 4));
        for (int x = 0; x < side; ++x) ground[at(x, y)] = road_ew;
        const int x = static_cast<int>(r.range(3, side - 4));
        // The row is laid before the column so that the column can find it: where it meets a road
        // it writes road_nesw instead of road_ns.
        for (int yy = 0; yy < side; ++yy) ground[at(x, yy)] = is_road(ground[at(x, yy)]) ? road_nesw : road_ns;
    }
}

// Towns: blocks of houses and shops between streets. Returns where each
// town's office tower stands.
std::vector<std::pair<int, int>> add_towns(Rng& r, Layer& ground) {
    static constexpr std::uint8_t houses[] = {house_north, house_east, house_south, house_west, house_north,
                                              house_east,  s_gas_north, s_grocery_east, s_pharm_north, park};
    std::vector<std::pair<int, int>> towers;
    for (int k = static_cast<int>(r.range(1, 3)); k > 0; --k) {
        const int w = static_cast<int>(r.range(8, 26)), h = static_cast<int>(r.range(8, 26));
        const int x0 = static_cast<int>(r.range(1, side - w - 1)), y0 = static_cast<int>(r.range(1, side - h - 1));
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                // Every fourth column and row, counted from the town's corner, is a street, which
                // leaves blocks of 3 x 3 tiles. With x0 = 10 the streets run along x = 10, 14, 18
                // and so on.
                const bool ns = (x - x0) % 4 == 0, ew = (y - y0) % 4 == 0;
                std::uint8_t t = houses[r.range(0, std::size(houses) - 1)];
                if (ns || ew) t = ns && ew ? road_nesw : ns ? road_ns : road_ew;
                ground[at(x, y)] = t;
            }
        }
        // Towers take 2 x 2 tiles from this corner. Even at the smallest width of 8 they cover x0
        // + 5 and x0 + 6, inside the town, so lay_sky can write them unchecked.
        towers.emplace_back(x0 + w / 2 + 1, y0 + h / 2 + 1);
    }
    return towers;
}

// Below ground: basements under houses, sewers under town streets, subways
// under highways, rock elsewhere; a lab and mine shafts deeper down.
void lay_underground(Rng& r, const Layer& ground, std::vector<Layer>& layers) {
    // The lab starts at least 20 tiles before the far edges and is at most 9 wide and high, so it
    // fits on the layer.
    const int lab_x = static_cast<int>(r.range(10, side - 20)), lab_y = static_cast<int>(r.range(10, side - 20));
    const int lab_w = static_cast<int>(r.range(4, 9)), lab_h = static_cast<int>(r.range(4, 9));
    const int lab_depth = static_cast<int>(r.range(2, 6));
    std::vector<std::pair<int, int>> shafts;
    for (int k = static_cast<int>(r.range(0, 3)); k > 0; --k) {
        shafts.emplace_back(static_cast<int>(r.range(0, side - 1)), static_cast<int>(r.range(0, side - 1)));
    }
    for (int level = -1; level >= lowest_level; --level) {
        Layer& layer = layer_at(layers, level);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const std::uint8_t g = ground[at(x, y)];
                std::uint8_t t = level == -1 ? solid_earth : empty_rock;
                if (level == -1 && is_building(g) && r.chance(45)) t = basement;
                // Any straight road, street or highway, can get a sewer here and a subway one
                // level down; crossings get neither.
                if (level == -1 && (g == road_ns || g == road_ew) && r.chance(30)) t = g == road_ns ? sewer_ns : sewer_ew;
                if (level == -2 && (g == road_ns || g == road_ew) && r.chance(12)) {
                    t = g == road_ns ? subway_ns : subway_ew;
                }
                // The lab replaces whatever was chosen above and fills the same rectangle from
                // level -1 down to -lab_depth, with the stairs in the same corner on each level.
                if (-level <= lab_depth && x >= lab_x && x < lab_x + lab_w && y >= lab_y && y < lab_y + lab_h) {
                    t = (x == lab_x && y == lab_y) ? lab_stairs : lab;
                }
                layer[at(x, y)] = t;
            }
        }
        // Shafts come after the whole level is filled, so they also cut through a lab. Neither
        // reaches below level -6, so the levels under it are plain empty_rock.
        for (auto [x, y] : shafts) {
            if (level >= -6) layer[at(x, y)] = mine_shaft;
        }
    }
}

// Above ground: roofs of houses and towers, a radio mast.
void lay_sky(Rng& r, const Layer& ground, const std::vector<std::pair<int, int>>& towers,
             std::vector<Layer>& layers) {
    const int mast_x = static_cast<int>(r.range(0, side - 1)), mast_y = static_cast<int>(r.range(0, side - 1));
    for (int level = 1; level < lowest_level + levels; ++level) {
        Layer& layer = layer_at(layers, level);
        // The layers start out as zeros, which is the index of field, so without this fill the sky
        // would be open land.
        layer.fill(open_air);
        if (level == 1) {
            for (std::size_t i = 0; i < overmap_layer_tiles; ++i) {
                if (is_building(ground[i]) && ground[i] != park) layer[i] = house_roof;
            }
        }
        // Towers overwrite the roofs at level 1. They show office_tower_2 on levels 1 to 5 and
        // office_tower_1 on level 6.
        for (auto [x, y] : towers) {
            if (level <= 6) {
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) layer[at(x + dx, y + dy)] = level < 6 ? office_tower_2 : office_tower_1;
                }
            }
        }
        // Written last, so the mast stays visible where it stands on a tower.
        if (level <= 8) layer[at(mast_x, mast_y)] = radio_tower;
    }
}

// The 21 levels of one overmap, from level -10 to level 10.
std::vector<Layer> overmap_layers(std::uint64_t seed, std::int64_t ox, std::int64_t oy) {
    Rng r(seed_of(seed, 21, ox, oy));
    std::vector<Layer> layers(levels);
    // This reference stays valid through the calls below because the vector is never resized.
    Layer& ground = layer_at(layers, 0);
    lay_biomes(r, ground);
    add_lake(r, ground);
    add_river(r, ground);
    add_highways(r, ground);
    const std::vector<std::pair<int, int>> towers = add_towns(r, ground);
    lay_underground(r, ground, layers);
    lay_sky(r, ground, towers, layers);
    return layers;
}

// Writes the longest possible runs: field, field, forest becomes [["field",2],["forest",1]]. A run
// may go on from one row into the next, as the layer is one flat array.
void put_layer(std::string& s, const Layer& layer) {
    s += '[';
    std::size_t i = 0;
    bool first = true;
    while (i < layer.size()) {
        std::size_t j = i + 1;
        while (j < layer.size() && layer[j] == layer[i]) ++j;
        if (!first) s += ',';
        first = false;
        put(s, R"(["{}",{}])", omt_names[layer[i]], j - i);
        i = j;
    }
    s += ']';
}

}  // namespace

// Appends the levels from the lowest up, separated by commas but without brackets around them,
// which are left to the caller.
void put_overmap_layers(std::string& s, std::uint64_t seed, std::int64_t ox, std::int64_t oy) {
    const std::vector<Layer> layers = overmap_layers(seed, ox, oy);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (i) s += ',';
        put_layer(s, layers[i]);
    }
}

}  // namespace corvane::bench::gen
