/*
 * Appends the JSON of characters, NPCs and missions to a string that the caller owns. An NPC is
 * the shared character members followed by its own, all inside one object that `put_npc` opens and
 * closes. Commas and braces are placed by hand, so each piece relies on how the one before it
 * ended. Values for characters come from the caller's generator, where an added or moved draw
 * changes those after it, and items take their uids from the shared counters; a mission is
 * computed from its plan and the turn alone.
 */
#include "characters.h"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>

#include "catalogue.h"
#include "items.h"
#include "json_text.h"

namespace corvane::bench::gen {

namespace {

const char* const first_names[] = {"Ada", "Bram", "Cora", "Dmitri", "Elena", "Farid", "Greta", "Hugo",
                                   "Ines", "Jonas", "Kira", "Lars", "Mina", "Nils", "Olga", "Pavel",
                                   "Rosa", "Sven", "Tilde", "Umar", "Vera", "Wim", "Yara", "Zeno"};
const char* const skills[] = {"melee", "dodge", "gun", "pistol", "rifle", "mechanics", "electronics",
                              "firstaid", "survival", "cooking", "tailor", "fabrication", "speech",
                              "barter", "driving", "swimming", "computer", "chemistry", "archery", "throw"};

}  // namespace

// 24 first and 23 last names give 552 combinations, so two NPCs can share a name; the id tells
// them apart.
std::string npc_name(Rng& r) { return fmt::format("{} {}", r.pick(first_names), r.pick(last_names)); }

// Writes members only, without the enclosing braces: the caller has opened the object, and must
// start its next member with a comma, since the text ends right after the weapon. `rich` only
// enlarges the random part of the inventory.
void put_character_common(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, std::int64_t id,
                          std::string_view name, const Point3& square, bool rich, const MissionItems& carried) {
    put(s, R"("id":{},"name":"{}","male":{},"location":)", id, name, r.chance(50) ? "true" : "false");
    put_point(s, square);
    s += R"(,"activity":{"type":"ACT_NULL"},"destination_activity":{"type":"ACT_NULL"},)"
         R"("backlog":[],"omt_path":[],"haul_list":[],"in_vehicle":false,"controlling_vehicle":false,)";
    put(s, R"("str_max":{},"dex_max":{},"int_max":{},"per_max":{},"hp_cur":[)", r.range(6, 14), r.range(6, 14),
        r.range(6, 14), r.range(6, 14));
    for (int i = 0; i < 6; ++i) put(s, "{}{}", i ? "," : "", r.range(20, 110));
    s += R"(],"skills":{)";
    for (std::size_t i = 0; i < std::size(skills); ++i) {
        // Doubled braces are the format string's way to write one brace; text added with += is
        // taken as it is and has single ones.
        put(s, R"({}"{}":{{"level":{},"exercise":{},"istraining":true}})", i ? "," : "", skills[i], r.range(0, 8),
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
        // One separator object serves both loops, so the carried items continue the list that the
        // random ones began.
        Comma comma(s);
        for (int i = static_cast<int>(rich ? r.range(12, 30) : r.range(2, 10)); i > 0; --i) {
            comma();
            put_item(s, r, ids, turn, 0);
        }
        for (const auto& [mission, kind] : carried) {
            comma();
            put_item(s, r, ids, turn, 0, mission, kind);
        }
    }
    s += R"(],"weapon":)";
    put_item(s, r, ids, turn, 0, -1, r.chance(50) ? "machete" : "glock_19");
}

// Only a wanderer gets the small inventory, and only a camp worker uses `camp_tile`. The plan's
// mission uids are copied as they stand, so they have to match the uids in the mission table.
void put_npc(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, const NpcPlan& npc, const Point3& camp_tile) {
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
    // The selected mission is the first one offered, or -1 when there is none; assigned missions
    // do not count. Offers 7 and 9 select 7.
    put(s, R"(],"mission_selected":{}}},"companion_mission_role_id":"",)",
        npc.offered.empty() ? -1 : npc.offered.front());
    // Both branches write the same two keys. Among camp workers, those with an odd id are out
    // gathering and those with an even id have an empty mission id.
    if (npc.role == NpcRole::camp_worker) {
        put(s, R"("comp_mission_id":"{}","assigned_camp":)", npc.id % 2 ? "_faction_camp_gathering" : "");
        put_point(s, camp_tile);
    } else {
        s += R"("comp_mission_id":"","assigned_camp":)";
        put_nowhere(s);
    }
    put(s, R"(,"goalx":{},"goaly":{},"goalz":0)", nowhere, nowhere);
    s += '}';
}

void put_mission(std::string& s, const MissionPlan& m, std::int64_t turn) {
    // The product and the remainder are taken before 100 is added, so a uid from 0 up gives a
    // value from 100 to 999. Uid 30: 1110 % 900 = 210, value 310, and a deadline 622800 after
    // `turn`.
    put(s, R"({{"type_id":"{}","uid":{},"status":"{}","value":{},"deadline":{},"step":0,"follow_up":"NULL",)",
        m.type, m.uid, m.status, 100 + m.uid * 37 % 900, turn + 604800 + m.uid * 600);
    put(s, R"("item_id":"{}","item_count":1,"target_id":"","recruit_class":"NC_NONE","target":)",
        m.item ? m.item : "null");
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

}  // namespace corvane::bench::gen
