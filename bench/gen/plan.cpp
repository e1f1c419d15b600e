/*
 * Decides where the character, NPCs, missions and map files of each world stand, without producing
 * any text. SourcePlanner fills one WorldPlan through a chain of steps that share a single
 * generator, an NPC budget and the plan's id counters, so an added, dropped or reordered random
 * draw shifts the draws after it. plan_target_world builds the second plan with a generator of its
 * own and takes only the character's tile from the first. Both plans end with add_explored_tiles,
 * which tops the map files up to the requested number, so the tiles that missions and towns need
 * must be planned before it.
 */
#include "plan.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>

#include "random.h"

namespace corvane::bench::gen {

namespace {

// Keeps everything a migration gathers this many overmap tiles away from the
// edge of the grid.
constexpr std::int64_t margin = 16;
// Overmap-tile offset from the source character to the target character.
constexpr std::int64_t offset_x = 7;
constexpr std::int64_t offset_y = -5;
constexpr std::int64_t source_player_id = 1;
// The target's NPCs draw their ids from a counter that has to step over this value; see add_npc in
// plan_target_world.
constexpr std::int64_t target_player_id = 4;
constexpr std::int64_t source_turn = 5256000 + 1187400;
constexpr std::int64_t target_turn = 5256000 + 3600;

// A random ground-level square of the overmap tile. Both ends of 0..23 are included, so tile 3
// gives squares 72 to 95 and tile -1 gives -24 to -1. The braces fix the order of the draws: x
// first, then y.
Point3 square_in_tile(Rng& r, std::int64_t tx, std::int64_t ty) {
    return {tx * squares_per_overmap_tile + r.range(0, 23), ty * squares_per_overmap_tile + r.range(0, 23), 0};
}

// Plans a map file for the tile, or does nothing when x or y lies outside the grid, so callers may
// run over the edge. A tile planned twice stays one entry, and once marked as town it remains town
// whatever later calls pass.
void add_tile(WorldPlan& plan, const Point3& tile, bool town) {
    if (tile.x < plan.tile_min || tile.x >= plan.tile_end || tile.y < plan.tile_min || tile.y >= plan.tile_end) return;
    auto& content = plan.tiles[tile];
    content.town = content.town || town;
}

// Plans a square of (2 * radius + 1) tiles per side, so radius 2 covers 25 tiles. The level comes
// from `z`; the z of `centre` is ignored.
void add_block(WorldPlan& plan, const Point3& centre, std::int64_t radius, std::int64_t z, bool town) {
    for (std::int64_t dy = -radius; dy <= radius; ++dy) {
        for (std::int64_t dx = -radius; dx <= radius; ++dx) add_tile(plan, {centre.x + dx, centre.y + dy, z}, town);
    }
}

// Explored ground: blobs of map files spread over the grid until `count` map
// files are planned (the ones planned before stay whatever their number).
void add_explored_tiles(WorldPlan& plan, Rng& r, std::size_t count) {
    const auto side = static_cast<std::size_t>(plan.tile_end - plan.tile_min);
    // Tiles on five levels (-2 to 2) can be planned, so two map files per ground tile is a number
    // the loop below can reach. A side of 100 tiles caps the count at 20000; without the cap an
    // excessive request would never end.
    count = std::min(count, side * side * 2);
    // Progress is measured by the size of the map, because tiles that are already planned or fall
    // outside the grid add nothing. The same test is repeated before each further tile, so a blob
    // stops in the middle once the count is met.
    while (plan.tiles.size() < count) {
        const Point3 centre{r.range(plan.tile_min, plan.tile_end - 1), r.range(plan.tile_min, plan.tile_end - 1), 0};
        const bool town = r.chance(60);
        const std::int64_t radius = r.range(1, town ? 5 : 8);
        for (std::int64_t dy = -radius; dy <= radius && plan.tiles.size() < count; ++dy) {
            for (std::int64_t dx = -radius; dx <= radius && plan.tiles.size() < count; ++dx) {
                // Keeps the blob round: radius 1 leaves 5 of the 9 tiles, radius 2 leaves 13 of
                // 25.
                if (dx * dx + dy * dy > radius * radius) continue;
                const Point3 tile{centre.x + dx, centre.y + dy, 0};
                add_tile(plan, tile, town);
                // Percentages for a level below and a level above the tile, much higher in towns.
                // Overlapping blobs roll again for the same tile, so the final share can be
                // larger.
                const int basement = town ? 35 : 4, upstairs = town ? 25 : 2;
                if (plan.tiles.size() < count && r.chance(basement)) add_tile(plan, {tile.x, tile.y, -1}, town);
                if (plan.tiles.size() < count && r.chance(upstairs)) add_tile(plan, {tile.x, tile.y, 1}, town);
                if (plan.tiles.size() < count && town && r.chance(6)) add_tile(plan, {tile.x, tile.y, 2}, town);
                if (plan.tiles.size() < count && r.chance(2)) add_tile(plan, {tile.x, tile.y, -2}, false);
            }
        }
    }
}

// Centres the grid on overmap 0: 5 per side gives overmaps -2 to 2, 4 per side gives -2 to 1. Zero
// or a negative number counts as 1. The tile bounds are half open, hence the `tile_end - 1` in the
// random ranges.
void lay_out_grid(WorldPlan& plan, const WorldGenParams& params) {
    plan.overmaps_per_side = std::max(1, params.overmaps_per_side);
    plan.overmap_min = -(plan.overmaps_per_side / 2);
    plan.tile_min = plan.overmap_min * tiles_per_overmap;
    plan.tile_end = plan.tile_min + plan.overmaps_per_side * tiles_per_overmap;
}

// Missions in progress cycle through this table by index, so the first seven cover each kind once.
// add_active_mission has a branch for each kind except the last, which falls into its final else.
constexpr const char* active_types[] = {"MISSION_DELIVER_ITEM", "MISSION_FIND_ITEM", "MISSION_ASSASSINATE",
                                        "MISSION_GET_BOOK",     "MISSION_KILL_MONSTER",
                                        "MISSION_RECOVER_PRIORITY_DATA", "MISSION_REACH_SAFETY"};
// Finished and offered missions of the source world pick from here at random. The target world
// takes the first three entries by index, so their order matters.
constexpr const char* history_types[] = {"MISSION_GET_ANTIBIOTICS", "MISSION_FIND_ITEM", "MISSION_GET_BOOK",
                                         "MISSION_ASSASSINATE",     "MISSION_RESCUE_DOG",
                                         "MISSION_KILL_ZOMBIE_MOM", "MISSION_GET_SOFTWARE",
                                         "MISSION_FREE_MERCHANTS_EVAC_1", "MISSION_REACH_SAFETY"};


// Plans the source world step by step; every step draws from the one
// generator in a fixed order.
class SourcePlanner {
public:
    // Keeps a reference to `params`, which must outlive the planner. Tag 1 separates this random
    // stream from the target world's, which uses tag 2.
    explicit SourcePlanner(const WorldGenParams& params)
        : params_(params), r_(seed_of(params.seed, 1)), npc_budget_(std::max(0, params.npcs)) {}

    // Callable on a temporary only, since it moves the plan out. The order carries dependencies:
    // place_character sets the grid bounds and region that the other steps read, settlements must
    // exist before missions look for givers, and wanderers come after the missions because they
    // use up the NPC budget that assassination targets also need.
    WorldPlan plan() && {
        place_character();
        add_followers();
        add_settlements();
        add_camp();
        add_home_town();
        add_character_missions();
        add_offered_missions();
        add_wanderers();
        // A few more ids belong to NPCs that died.
        plan_.ids.npc += r_.range(0, 5);
        add_explored_tiles(plan_, r_, static_cast<std::size_t>(std::max(0, params_.map_files)));
        return std::move(plan_);
    }

private:
    void place_character() {
        plan_.seed = params_.seed;
        plan_.source = true;
        lay_out_grid(plan_, params_);
        // With 5 overmaps per side this is the middle of overmap 0; with an even number it is tile
        // 0, where four overmaps meet.
        centre_ = plan_.tile_min + plan_.overmaps_per_side * tiles_per_overmap / 2;
        plan_.player_id = source_player_id;
        plan_.player_name = source_name;
        plan_.player_tile = {centre_, centre_, 0};
        plan_.player_square = {centre_ * 24 + 11, centre_ * 24 + 13, 0};
        plan_.turn = source_turn;
        // NPC ids start right after the character's, at 2, so the two cannot clash.
        plan_.ids.npc = plan_.player_id + 1;
        // add_npc is called only while the budget lasts, so the vector never outgrows this
        // reservation. The references and pointers handed out by add_npc and giver therefore stay
        // valid while more NPCs are added.
        plan_.npcs.reserve(static_cast<std::size_t>(std::max(0, params_.npcs)) + 8);
        // Everything missions touch lies within `radius_` tiles of the character.
        const std::int64_t half = plan_.overmaps_per_side * tiles_per_overmap / 2;
        // Leaves 30 tiles to the edge where the grid allows it, within limits of 8 and 48: a half
        // side of 60 tiles gives a radius of 30, and 78 or more gives 48.
        radius_ = std::max<std::int64_t>(8, std::min<std::int64_t>(48, half - margin - 14));
    }

    // A tile of the mission region at least `min_distance` tiles from the
    // character in x or y.
    Point3 region_tile(std::int64_t min_distance) {
        // Draws again until the tile is far enough away; a distance of 4 rejects the 7 by 7 tiles
        // around the character. `min_distance` must not exceed `radius_`, or this never ends.
        // Callers ask for 6 at most and the radius is at least 8.
        for (;;) {
            const Point3 t{centre_ + r_.range(-radius_, radius_), centre_ + r_.range(-radius_, radius_), 0};
            if (std::max(std::abs(t.x - centre_), std::abs(t.y - centre_)) >= min_distance) return t;
        }
    }

    // Takes the next id and one unit of the budget. It does not check the budget itself; callers
    // do so first.
    NpcPlan& add_npc(NpcRole role, const Point3& square) {
        NpcPlan npc;
        npc.id = plan_.ids.npc++;
        npc.name = npc_name(r_);
        npc.square = square;
        npc.role = role;
        plan_.npcs.push_back(std::move(npc));
        --npc_budget_;
        return plan_.npcs.back();
    }

    // Two followers beside the character.
    void add_followers() {
        for (int i = 0; i < 2 && npc_budget_ > 0; ++i) {
            Point3 square = square_in_tile(r_, plan_.player_tile.x, plan_.player_tile.y);
            plan_.followers.push_back(add_npc(NpcRole::follower, square).id);
        }
    }

    // Settlements: a handful of NPCs within two tiles of each other, who give
    // and offer missions.
    void add_settlements() {
        // One settlement per 40 NPCs, from 1 to 12: 300 NPCs give 7, and 480 or more give 12.
        const std::int64_t settlement_count = std::clamp<std::int64_t>(params_.npcs / 40, 1, 12);
        std::vector<Point3> settlement_tiles;
        for (std::int64_t k = 0; k < settlement_count && npc_budget_ > 0; ++k) {
            Point3 tile = region_tile(4);
            // Looks for a tile at least 8 away from the other settlements in x or y. A small
            // region may have no such place, so after 50 failed attempts the last tile drawn is
            // taken as it is.
            for (int attempt = 0; attempt < 50; ++attempt) {
                bool apart = true;
                for (const Point3& other : settlement_tiles) {
                    apart = apart && std::max(std::abs(other.x - tile.x), std::abs(other.y - tile.y)) >= 8;
                }
                if (apart) break;
                tile = region_tile(4);
            }
            settlement_tiles.push_back(tile);
            settlements_.emplace_back();
            for (std::int64_t i = r_.range(3, 5); i > 0 && npc_budget_ > 0; --i) {
                add_npc(NpcRole::settler, square_in_tile(r_, tile.x + r_.range(0, 1), tile.y + r_.range(0, 1)));
                // Stored as an index into the plan's NPCs, which add_offered_missions and giver
                // resolve later.
                settlements_.back().push_back(plan_.npcs.size() - 1);
            }
            // Settlers stand on the tile or one further in x and y, so this 5 by 5 block covers
            // the ground under all of them.
            add_block(plan_, {tile.x, tile.y, 0}, 2, 0, true);
        }
    }

    // The faction camp, near a corner of the grid and far from all the above.
    void add_camp() {
        // A grid of fewer than 120 tiles per side gets no camp, and `camp_tile` stays empty.
        if (plan_.overmaps_per_side * tiles_per_overmap < 120) return;
        const Point3 camp{plan_.tile_min + margin + 4, plan_.tile_min + margin + 4, 0};
        plan_.camp_tile = camp;
        add_block(plan_, camp, 1, 0, false);
        plan_.tiles[camp].camp = true;
        for (int i = 0; i < 2 && npc_budget_ > 0; ++i) add_npc(NpcRole::camp_worker, square_in_tile(r_, camp.x, camp.y));
    }

    // The character's surroundings: a small town.
    void add_home_town() {
        // 25 ground tiles, then 9 below and 9 above, each centred on the character.
        add_block(plan_, plan_.player_tile, 2, 0, true);
        add_block(plan_, {plan_.player_tile.x, plan_.player_tile.y, -1}, 1, -1, true);
        add_block(plan_, {plan_.player_tile.x, plan_.player_tile.y, 1}, 1, 1, true);
    }

    // A settler to give a mission, or none.
    NpcPlan* giver() {
        // Without NPCs there are no settlements, and the mission goes without a giver. The checks
        // must come before the picks, because Rng::pick takes a remainder by the size and cannot
        // handle an empty vector.
        if (settlements_.empty() || settlements_.front().empty()) return nullptr;
        const auto& members = r_.pick(settlements_);
        if (members.empty()) return nullptr;
        return &plan_.npcs[r_.pick(members)];
    }

    // The character's missions: a few in progress, the rest finished.
    void add_character_missions() {
        const std::int64_t count = std::max(0, params_.missions);
        // In progress: one of each kind at least, a fifth of a long history.
        const std::int64_t active =
            std::min<std::int64_t>(count, std::max<std::int64_t>(std::size(active_types), count / 5));
        // For 40 missions: 8 in progress, 4 failed and 28 successful. With 7 or fewer, all are in
        // progress.
        const std::int64_t failed = count / 10;
        for (std::int64_t i = 0; i < count; ++i) {
            MissionPlan m;
            m.uid = plan_.ids.mission++;
            m.player_id = plan_.player_id;
            const bool is_active = i < active;
            m.status = is_active ? "in_progress" : i < active + failed ? "failure" : "success";
            m.type = is_active ? active_types[static_cast<std::size_t>(i) % std::size(active_types)]
                               : r_.pick(history_types);
            NpcPlan* from = std::string_view(m.type) == "MISSION_REACH_SAFETY" ? nullptr : giver();
            if (is_active) {
                add_active_mission(m, from);
            } else {
                add_finished_mission(m, from);
            }
            // The plan stores a copy, so the helpers above must have filled in the mission by now;
            // later changes to `m` would be lost.
            plan_.missions.emplace(m.uid, m);
        }
    }

    // A mission in progress: its giver, and its target tile with what the
    // mission needs there.
    void add_active_mission(MissionPlan& m, NpcPlan* from) {
        const std::string_view type = m.type;
        if (from) {
            m.npc_id = from->id;
            from->assigned.push_back(m.uid);
        }
        // The letter is already with the character, so no item is placed on the map. The target is
        // the giver's ground tile, and without a giver there is none.
        if (type == "MISSION_DELIVER_ITEM") {
            m.item = "sealed_letter";
            if (from) m.target = Point3{tile_of_square(from->square.x), tile_of_square(from->square.y), 0};
            plan_.carried.push_back(m.uid);
        } else if (type == "MISSION_FIND_ITEM" || type == "MISSION_GET_BOOK") {
            m.item = type == "MISSION_GET_BOOK" ? "textbook_chemistry" : "mission_package";
            const Point3 t = region_tile(3);
            m.target = t;
            add_block(plan_, t, 1, 0, true);
            add_tile(plan_, {t.x, t.y, -1}, true);
            // Odd uids put the item in a vehicle and even ones place it on the tile, so both cases
            // occur.
            if (m.uid % 2) {
                plan_.tiles[t].vehicle_mission = m.uid;
            } else {
                plan_.tiles[t].mission_items.push_back(m.uid);
            }
        } else if (type == "MISSION_ASSASSINATE") {
            const Point3 t = region_tile(5);
            m.target = t;
            add_block(plan_, t, 1, 0, false);
            // With the budget used up, the mission keeps its target tile but has no target NPC.
            if (npc_budget_ > 0) m.target_npc_id = add_npc(NpcRole::mark, square_in_tile(r_, t.x, t.y)).id;
        } else if (type == "MISSION_KILL_MONSTER") {
            const Point3 t = region_tile(3);
            m.target = t;
            add_block(plan_, t, 1, 0, false);
            plan_.tiles[t].spawn_mission = m.uid;
            plan_.hunted.push_back(m.uid);
        } else if (type == "MISSION_RECOVER_PRIORITY_DATA") {
            const Point3 t = region_tile(3);
            m.target = t;
            add_tile(plan_, {t.x, t.y, -1}, true);
            add_block(plan_, t, 1, 0, true);
            // The target names the ground tile, while the terminal goes one level below it, in the
            // cellar tile planned just above.
            plan_.tiles[{t.x, t.y, -1}].terminal_mission = m.uid;
        } else {
            // Only a destination: no map file is planned for it here.
            m.target = region_tile(6);
        }
        plan_.active.push_back(m.uid);
    }

    void add_finished_mission(MissionPlan& m, NpcPlan* from) {
        // Some givers of finished missions have died since; their ids stay in
        // the record.
        if (from && r_.chance(80)) {
            // With a settler at hand, 80% keep that giver, 14% (70% of the rest) get an id that no
            // planned NPC has, and 6% get none.
            m.npc_id = from->id;
        } else if (r_.chance(70)) {
            m.npc_id = plan_.ids.npc++;
        }
        // The victim is dead, so it uses up an id without becoming an NPC of the plan.
        if (std::string_view(m.type) == "MISSION_ASSASSINATE") m.target_npc_id = plan_.ids.npc++;
        if (r_.chance(60)) m.target = region_tile(2);
        (std::string_view(m.status) == "failure" ? plan_.failed : plan_.completed).push_back(m.uid);
    }

    // Missions the settlers offer to whoever asks.
    void add_offered_missions() {
        // Runs after the character's missions, so these uids follow theirs. About 60% of the
        // settlers offer one mission; it enters `missions` but none of the character's lists.
        for (auto& group : settlements_) {
            for (std::size_t index : group) {
                NpcPlan& npc = plan_.npcs[index];
                if (!r_.chance(60)) continue;
                MissionPlan m;
                m.uid = plan_.ids.mission++;
                m.type = r_.pick(history_types);
                m.status = "yet_to_start";
                m.npc_id = npc.id;
                npc.offered.push_back(m.uid);
                plan_.missions.emplace(m.uid, m);
            }
        }
    }

    // Everyone else wanders the whole grid.
    void add_wanderers() {
        // Spends what is left of the budget, which makes the number of planned NPCs exactly the
        // requested one.
        while (npc_budget_ > 0) {
            add_npc(NpcRole::wanderer, square_in_tile(r_, r_.range(plan_.tile_min, plan_.tile_end - 1),
                                                      r_.range(plan_.tile_min, plan_.tile_end - 1)));
        }
    }

    const WorldGenParams& params_;
    Rng r_;
    WorldPlan plan_;
    // NPCs still to be placed; each add_npc call lowers it by one.
    std::int64_t npc_budget_;
    // The character's tile in x and y, and the reach of its missions.
    std::int64_t centre_ = 0;
    std::int64_t radius_ = 0;
    // Each settlement's NPCs, as indexes into the plan's NPCs.
    std::vector<std::vector<std::size_t>> settlements_;
};

}  // namespace

WorldPlan plan_source_world(const WorldGenParams& params) { return SourcePlanner(params).plan(); }

WorldPlan plan_target_world(const WorldGenParams& params, const WorldPlan& source) {
    WorldPlan plan;
    plan.seed = params.seed ^ 0x5bd1e995ULL;
    plan.source = false;
    // Built from the same parameters as the source, so both worlds have the same grid.
    lay_out_grid(plan, params);
    Rng r(seed_of(plan.seed, 2));
    IdCounters& ids = plan.ids;
    plan.player_id = target_player_id;
    plan.player_name = target_name;
    // A source character at tile (90, 90) puts this one at (97, 85).
    plan.player_tile = {source.player_tile.x + offset_x, source.player_tile.y + offset_y, 0};
    plan.player_square = {plan.player_tile.x * 24 + 5, plan.player_tile.y * 24 + 18, 0};
    plan.turn = target_turn;

    // A quarter of the source's number, 75 for 300, but at least the three companions that offer
    // missions below.
    const std::int64_t count = std::max<std::int64_t>(3, params.npcs / 4);
    auto add_npc = [&](NpcRole role, const Point3& square) {
        // Skips the character's own id: when the counter stands at 4, the next NPC gets 5.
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
    // With few NPCs the counter may not have passed the character's id yet. It must end above
    // every id in use.
    if (ids.npc <= plan.player_id) ids.npc = plan.player_id + 1;
    // The starting companions offer a mission each; nobody took one yet.
    for (int i = 0; i < 3; ++i) {
        MissionPlan m;
        m.uid = ids.mission++;
        m.type = history_types[static_cast<std::size_t>(i)];
        m.status = "yet_to_start";
        // The companions were added first, so they are NPCs 0 to 2.
        m.npc_id = plan.npcs[static_cast<std::size_t>(i)].id;
        plan.npcs[static_cast<std::size_t>(i)].offered.push_back(m.uid);
        plan.missions.emplace(m.uid, m);
    }

    add_block(plan, plan.player_tile, 1, 0, true);
    add_block(plan, {plan.player_tile.x, plan.player_tile.y, -1}, 1, -1, true);
    add_block(plan, {plan.player_tile.x, plan.player_tile.y, 1}, 1, 1, true);
    // The three blocks above make up the 27 tiles of the minimum; 40000 source map files raise the
    // number to 2000.
    add_explored_tiles(plan, r, static_cast<std::size_t>(std::max(27, params.map_files / 20)));
    return plan;
}

}  // namespace corvane::bench::gen
