#pragma once
// The people of a world: the plans of NPCs and missions, and the JSON of a
// character (player or NPC), of an NPC and of a mission.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game_format.h"
#include "migration/coords.h"
#include "random.h"

namespace corvane::bench::gen {

enum class NpcRole { wanderer, settler, follower, camp_worker, mark };

struct NpcPlan {
    std::int64_t id = 0;
    std::string name;
    Point3 square;
    NpcRole role = NpcRole::wanderer;
    // Missions this NPC offers (nobody has taken them yet).
    std::vector<std::int64_t> offered;
    // Missions this NPC gave to the character.
    std::vector<std::int64_t> assigned;
};

struct MissionPlan {
    std::int64_t uid = 0;
    const char* type = "";
    const char* status = "";
    std::int64_t player_id = -1;
    std::int64_t npc_id = -1;
    std::int64_t target_npc_id = -1;
    // Overmap tile; none: the game's "no place".
    std::optional<Point3> target;
    const char* item = nullptr;
    const char* faction = "free_merchants";
};

// Items of missions: (mission uid, item kind).
using MissionItems = std::vector<std::pair<std::int64_t, const char*>>;

// A first and a last name.
std::string npc_name(Rng& r);

// The members a player and an NPC share; `carried` go into the inventory.
void put_character_common(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, std::int64_t id,
                          std::string_view name, const Point3& square, bool rich, const MissionItems& carried = {});

// One NPC; camp workers are assigned to the camp at `camp_tile`.
void put_npc(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, const NpcPlan& npc, const Point3& camp_tile);

// One mission of the world's mission table.
void put_mission(std::string& s, const MissionPlan& m, std::int64_t turn);

}  // namespace corvane::bench::gen
