// Throughput of the mission-reference walks and the overmap layer codec over
// large generated game data, beside Boost.JSON's own parse rate of the same
// text. Figures are MB/s of compact JSON text (1 MB = 10^6 bytes).
#include <fmt/format.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "migration/coords.h"
#include "migration/mission_refs.h"

using namespace corvane;

namespace {

using Clock = std::chrono::steady_clock;

// Gen::terrain picks from these with equal chance and takes the count from the array, so names can
// be added or removed freely as long as one remains. Their differing lengths vary the text size of
// a run.
const char* const terrain_names[] = {
    "field",       "forest",         "forest_thick", "forest_water", "river_center", "river_north",
    "road_ns",     "road_ew",        "road_nesw",    "house_north",  "house_east",   "s_gas_north",
    "lake_surface", "lake_shore",    "swamp",        "open_air",     "empty_rock",   "solid_earth",
    "sewer_ns",    "subway_ew",      "lab_stairs",   "bunker_basement_1", "microlab_generic_hallway",
};

// Source of the random choices in the generated data. All draws advance one engine, so adding,
// removing or reordering a draw changes everything generated after it, and figures from before and
// after such a change no longer describe the same text.
class Gen {
public:
    explicit Gen(std::uint32_t seed) : rng_(seed) {}
    // Both ends are included, and lo must not exceed hi.
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
    }
    // The draw is one of 0 to 99, so chance(3) holds for 0, 1 and 2, which is 3 in 100.
    bool chance(int percent) { return range(0, 99) < percent; }
    const char* terrain() {
        // The upper bound is the last index, hence the minus one: range could otherwise return an
        // index past the end.
        return terrain_names[static_cast<std::size_t>(range(0, static_cast<std::int64_t>(std::size(terrain_names)) - 1))];
    }

private:
    std::mt19937_64 rng_;
};

// One level of terrain in the game's layout: index 10 is ground level with
// varied terrain in short runs; below it rock broken by tunnels, basements and
// labs; above it open air broken by roofs and towers.
Json make_layer(Gen& g, int level) {
    JsonArray runs;
    // Tiles not yet covered. Runs are added until this reaches zero, so their lengths add up to
    // exactly overmap_layer_tiles.
    std::int64_t left = static_cast<std::int64_t>(overmap_layer_tiles);
    while (left > 0) {
        const char* t;
        std::int64_t n;
        if (level == 10) {
            t = g.terrain();
            // Short runs average 4.5 tiles and long ones 64.5, so a ground run averages about 0.85
            // * 4.5 + 0.15 * 64.5 = 13.5 tiles before the last is cut.
            n = g.chance(85) ? g.range(1, 8) : g.range(9, 120);
        } else {
            const bool filler = g.chance(50);
            t = filler ? (level > 10 ? "open_air" : "empty_rock")
                       : level > 10 ? "house_north_roof" : g.terrain();
            // Filler runs may be longer the further the level is from the ground: up to 12 tiles
            // at levels 9 and 11, up to 66 at levels 0 and 20. Levels near the ground therefore
            // hold more runs and more text.
            n = filler ? g.range(1, 6 + 6 * std::abs(level - 10)) : g.range(1, 4);
        }
        // Cuts the last run to the tiles left. As n is at least 1, the loop also makes progress on
        // each pass.
        n = std::min(left, n);
        runs.push_back(JsonArray{t, n});
        left -= n;
    }
    return runs;
}

// Builds an overmap whose mission references are sparse: about 2 in 100 of its 16,000 horde
// monsters, and one for each of the 60 NPCs. The rest is bulk that counts towards the text size by
// which the walk is rated.
Json make_overmap(Gen& g) {
    JsonObject om;
    JsonArray layers;
    for (int z = 0; z < 21; ++z) layers.push_back(make_layer(g, z));
    om.emplace("layers", std::move(layers));
    om.emplace("region_id", "default");
    JsonArray groups;
    for (int i = 0; i < 4000; ++i) {
        JsonObject horde{{"type", "GROUP_ZOMBIE"},
                         {"abs_pos", JsonArray{g.range(-4320, 4320), g.range(-4320, 4320), 0}},
                         {"population", g.range(1, 200)},
                         {"interest", g.range(0, 100)},
                         {"horde", true},
                         {"target", JsonArray{g.range(0, 4320), g.range(0, 4320), 0}},
                         {"nemesis", false}};
        JsonArray monsters;
        for (int m = 0; m < 4; ++m) {
            // Monsters without a mission carry -1, which has no entry in the map built in main.
            // Real ids lie in 0 to 500, the range that map covers; widen both together.
            monsters.push_back(JsonObject{{"typeid", "mon_zombie"},
                                          {"location", JsonArray{g.range(0, 4320), g.range(0, 4320), 0}},
                                          {"hp", g.range(10, 80)},
                                          {"mission_id", g.chance(2) ? g.range(0, 500) : -1},
                                          {"faction", "zombie"}});
        }
        horde.emplace("monsters", std::move(monsters));
        groups.push_back(std::move(horde));
    }
    om.emplace("monster_groups", std::move(groups));
    JsonArray cities;
    for (int i = 0; i < 40; ++i) {
        cities.push_back(JsonObject{{"name", fmt::format("Town {}", i)},
                                    {"pos", JsonArray{g.range(0, 179), g.range(0, 179)}},
                                    {"size", g.range(2, 16)}});
    }
    om.emplace("cities", std::move(cities));
    JsonArray specials;
    for (int i = 0; i < 6000; ++i) {
        specials.push_back(JsonObject{{"special", g.chance(50) ? "Evac Shelter" : "Lab"},
                                      {"placements", JsonArray{JsonObject{
                                                         {"p", JsonArray{g.range(0, 179), g.range(0, 179), 0}},
                                                         {"dir", "north"}}}}});
    }
    om.emplace("overmap_special_placements", std::move(specials));
    JsonArray npcs;
    for (int i = 0; i < 60; ++i) {
        npcs.push_back(JsonObject{{"id", i},
                                  {"name", fmt::format("NPC {}", i)},
                                  {"location", JsonArray{g.range(0, 4320), g.range(0, 4320), 0}},
                                  {"chatbin", JsonObject{{"missions", JsonArray{g.range(0, 500)}},
                                                         {"missions_assigned", JsonArray{}},
                                                         {"mission_selected", -1}}}});
    }
    om.emplace("npcs", std::move(npcs));
    JsonArray scents;
    for (int i = 0; i < 30000; ++i) {
        // The fourth number is an ordinary value of up to 1000, not a mission id, though it can
        // fall in the same range as one.
        scents.push_back(JsonArray{g.range(0, 4320), g.range(0, 4320), 0, g.range(0, 1000)});
    }
    om.emplace("scent_traces", std::move(scents));
    return om;
}

// Builds an item that may hold further items, down to depth 3. An item above that depth has
// contents 35 times in 100, with 2.5 children on average, so 0.875 children are expected per item.
// One top-level call thus yields about 1 + 0.875 + 0.77 + 0.67 = 3.3 items.
Json make_item(Gen& g, int depth) {
    JsonObject item{{"typeid", g.chance(50) ? "rag" : "backpack"},
                    {"charges", g.range(0, 100)},
                    {"damaged", g.range(0, 4000)},
                    {"item_vars", JsonObject{{"magazine_converted", "1"}, {"last_act_by_char_id", "3"}}},
                    {"owner", "your_followers"}};
    if (g.chance(3)) item.emplace("mission_id", g.range(0, 500));
    if (depth < 3 && g.chance(35)) {
        JsonArray contents;
        // Drawn once before the loop; a draw in the loop condition would give a new limit on each
        // pass.
        const auto n = g.range(1, 4);
        for (std::int64_t i = 0; i < n; ++i) contents.push_back(make_item(g, depth + 1));
        item.emplace("contents",
                     JsonObject{{"contents", JsonArray{JsonObject{{"pocket_type", 0},
                                                                  {"contents", std::move(contents)},
                                                                  {"sealed", false}}}}});
    }
    return item;
}

// Builds a save with references in several shapes: id lists and a single id on the player, single
// ids on nested items, one-element lists on monsters, and a bare array position in spawns. With
// 9,000 top-level items it holds roughly 30,000 items, about 3 in 100 of them with a mission id.
Json make_save(Gen& g) {
    JsonObject player{{"name", "Ada"},
                      {"location", JsonArray{100, 100, 0}},
                      {"active_missions", JsonArray{1, 2, 3}},
                      {"completed_missions", JsonArray{4, 5}},
                      {"failed_missions", JsonArray{}},
                      {"active_mission", 1}};
    JsonArray inv;
    for (int i = 0; i < 9000; ++i) inv.push_back(make_item(g, 0));
    player.emplace("inv", std::move(inv));
    JsonObject save{{"savegame_loading_version", 39}, {"turn", 5184000}, {"player", std::move(player)}};
    JsonArray monsters;
    for (int i = 0; i < 4000; ++i) {
        monsters.push_back(JsonObject{{"typeid", "mon_dog"},
                                      {"location", JsonArray{g.range(0, 4320), g.range(0, 4320), 0}},
                                      {"mission_ids", JsonArray{g.chance(5) ? g.range(0, 500) : -1}},
                                      {"effects", JsonObject{{"pet", JsonObject{{"duration", 100}}}}}});
    }
    save.emplace("active_monsters", std::move(monsters));
    JsonArray spawns;
    for (int i = 0; i < 3000; ++i) {
        // The mission id has no key here: it is the sixth element, known only by its position. The
        // fifth is a constant -1.
        spawns.push_back(JsonArray{"mon_zombie", 1, g.range(0, 11), g.range(0, 11), -1, g.chance(5) ? g.range(0, 500) : -1,
                                   false, "name"});
    }
    save.emplace("spawns", std::move(spawns));
    return save;
}

// Best of `rounds` runs of `f`, in seconds.
template <class F>
double best_seconds(int rounds, F&& f) {
    // Larger than any real timing, so the first round replaces it. Keeping the minimum drops
    // rounds slowed by other work on the machine.
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        f();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best;
}

// For example, 50,000,000 bytes in 0.1 s give 50 / 0.1 = 500 MB/s.
double mbps(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / 1e6 / seconds;
}

}  // namespace

int main() {
    // The fixed seed repeats the same draws on each run. The overmap is made before the save from
    // the same generator, so swapping the two would change both texts.
    Gen g(20240611);
    // The walks run over parsed values, laid out in memory as the migration sees them.
    const std::string overmap_text = to_compact(make_overmap(g));
    const std::string save_text = to_compact(make_save(g));
    const Json overmap = parse_json(overmap_text);
    const Json save = parse_json(save_text);
    // The layers are also serialized alone, so that the codec and the parser can be rated on the
    // same bytes.
    const std::string layers_text = to_compact(member(overmap, "layers"));
    constexpr int rounds = 15;

    fmt::print("overmap text {:.2f} MB (layers {:.2f} MB, {} runs in 21 layers); save text {:.2f} MB\n",
               overmap_text.size() / 1e6, layers_text.size() / 1e6,
               [&] {
                   std::size_t n = 0;
                   for (const auto& l : list(overmap, "layers")) n += l.get_array().size();
                   return n;
               }(),
               save_text.size() / 1e6);

    // Parse rate without the value's destruction.
    auto parse_seconds = [&](const std::string& text) {
        double best = 1e30;
        for (int i = 0; i < rounds; ++i) {
            const auto t0 = Clock::now();
            Json v = boost::json::parse(text);
            // The clock is read while v is still alive. best_seconds would not do here, because a
            // value local to its callback is destroyed before the callback returns, inside the
            // timed span.
            best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        return best;
    };
    const double parse_save = parse_seconds(save_text);
    const double parse_om = parse_seconds(overmap_text);
    const double parse_layers = parse_seconds(layers_text);

    UidSet uids;
    const double collect_save = best_seconds(rounds, [&] {
        // Without clearing, later rounds would insert ids already present and measure less work.
        // The clearing itself falls inside the timing.
        uids.clear();
        collect_mission_refs(save, uids);
    });
    // Taken now, because the overmap walk below empties and refills the same set.
    const std::size_t save_uids = uids.size();
    const double collect_om = best_seconds(rounds, [&] {
        uids.clear();
        collect_mission_refs(overmap, uids);
    });

    // Each round rewrites a freshly parsed copy, so every reference is mapped.
    MissionUidMap map;
    // Covers all ids the generators draw, so 7 becomes 1007. The new ids, 1000 to 1500, are not
    // keys themselves, so a second pass over the same value would find nothing to map.
    for (MissionUid i = 0; i <= 500; ++i) map.emplace(i, i + 1000);
    double rewrite_save = 1e30;
    for (int i = 0; i < rounds; ++i) {
        Json work = parse_json(save_text);
        // Parsing the copy stays outside the timing: best_seconds times a single call, and the
        // minimum over the rounds is kept here.
        rewrite_save = std::min(rewrite_save, best_seconds(1, [&] { rewrite_mission_refs(work, map); }));
    }

    const auto& layers = list(overmap, "layers");
    // Kept after the timing, as input for the encoder and as the reference for the round-trip
    // check. From the second round on, the decode timing includes replacing the previous result.
    std::vector<std::vector<Json>> decoded(layers.size());
    const double decode = best_seconds(rounds, [&] {
        for (std::size_t i = 0; i < layers.size(); ++i) decoded[i] = decode_overmap_layer(layers[i]);
    });
    // The parentheses matter: they make one null slot per layer, while braces would make an array
    // holding the count as its only element.
    JsonArray encoded(layers.size());
    const double encode = best_seconds(rounds, [&] {
        for (std::size_t i = 0; i < layers.size(); ++i) encoded[i] = encode_overmap_layer(decoded[i]);
    });
    bool same = true;
    // Compares decoded tiles, not text: make_layer can place two runs of the same terrain side by
    // side, so the encoded runs need not match the generated ones. A mismatch ends the program
    // before any rates are printed.
    for (std::size_t i = 0; i < layers.size(); ++i) same = same && decode_overmap_layer(encoded[i]) == decoded[i];
    if (!same) {
        fmt::print("round trip changed the layers\n");
        return 1;
    }

    fmt::print("save-like value ({} UIDs found):\n", save_uids);
    fmt::print("  Boost.JSON parse       {:8.1f} MB/s\n", mbps(save_text.size(), parse_save));
    fmt::print("  collect_mission_refs   {:8.1f} MB/s\n", mbps(save_text.size(), collect_save));
    fmt::print("  rewrite_mission_refs   {:8.1f} MB/s\n", mbps(save_text.size(), rewrite_save));
    fmt::print("overmap value:\n");
    fmt::print("  Boost.JSON parse       {:8.1f} MB/s\n", mbps(overmap_text.size(), parse_om));
    fmt::print("  collect_mission_refs   {:8.1f} MB/s\n", mbps(overmap_text.size(), collect_om));
    fmt::print("21 layers:\n");
    fmt::print("  Boost.JSON parse       {:8.1f} MB/s\n", mbps(layers_text.size(), parse_layers));
    // Tiles in all 21 layers together, matching the timings, which also span all of them.
    const double tiles = 21.0 * static_cast<double>(overmap_layer_tiles);
    fmt::print("  decode_overmap_layer   {:8.1f} MB/s  ({:.2f} ms for 21 layers, {:.1f} ns per tile)\n",
               mbps(layers_text.size(), decode), decode * 1e3, decode * 1e9 / tiles);
    // Rated on the size of the generated layer text, as the decoder is, not on the text the
    // encoder produced, so the two rates share one base.
    fmt::print("  encode_overmap_layer   {:8.1f} MB/s  ({:.2f} ms for 21 layers, {:.1f} ns per tile)\n",
               mbps(layers_text.size(), encode), encode * 1e3, encode * 1e9 / tiles);
    return 0;
}
