#pragma once
// New numbers for the records that move into the target world. Characters,
// items, monsters, vehicles and missions carry numbers that are unique within
// one world; a moved record takes new ones from the target world's counters,
// and every reference to an old number is rewritten to the new one.
#include <cstdint>
#include <map>
#include <string_view>

#include "core/json.h"
#include "migration/coords.h"
#include "migration/mission_refs.h"

namespace corvane {

// Old number -> new number, for one kind of identifier.
using IdMap = std::map<std::int64_t, std::int64_t>;

// Lives for one migration. An old number maps to one new number however often
// it is met; new numbers are handed out in the order old ones are first met.
struct IdAllocator {
    // The player and every NPC share this number space.
    IdMap character_ids;
    IdMap item_uids;
    IdMap monster_uids;
    IdMap vehicle_uids;
    // Filled by the driver once the missions have merged; read by the
    // mission-reference rewrite of remap_record.
    MissionUidMap mission_uids;
    // The next new number of each kind; the "master.gsav" members of the same names.
    std::int64_t next_npc_id = 1;
    std::int64_t next_item_uid = 1;
    std::int64_t next_monster_uid = 1;
    std::int64_t next_vehicle_uid = 1;
};

// The allocator of one migration: the source player's id maps to the target
// player's, the counters start from the target "master.gsav" (1 where a counter
// is missing), and the character counter starts above the target player's id.
// Fails with "目标世界 master.gsav 的计数器 {key} 不是 64 位范围内的整数，无法分配新编号"
// when a counter is present but no signed 64-bit integer, and with "identifier
// counter overflow" when the target player's id leaves no room for a new
// character id.
IdAllocator build_id_allocator(const Json& target_master, std::int64_t source_player_id,
                               std::int64_t target_player_id);

// Takes a new character id for `old_id` (or keeps the one it already has).
// Fails with "identifier counter overflow" when the counter is exhausted.
void map_character_id(IdAllocator& allocator, std::int64_t old_id);

// Rewrites one moved record in place: mission references through
// `mission_uids`, then character ids, item/monster/vehicle uids, positions
// (shifted by `offset`, in map squares), vehicle tracking, overmap goals and
// character references, at every depth. Errors: those of the mission rewrite
// and of shift_point, "character id",
// "发现无法识别的 UID 对象，拒绝猜测其类型", "所选内容引用了未迁移角色 {} ({})",
// "identifier counter overflow". Members changed before a failure stay changed.
void remap_record(IdAllocator& allocator, Json& record, const Point3& offset);
// remap_record without its first step, the mission rewrite: for a record
// whose mission references were rewritten already. The two steps touch
// different members, so the rewrite may run apart from the rest, earlier.
void renumber_record(IdAllocator& allocator, Json& record, const Point3& offset);

// The integer member `key` of `object`. Fails with "missing numeric field {}"
// (the key) when `object` is no object, lacks the member or it is no integer.
std::int64_t require_integer_field(const Json& object, std::string_view key);

}  // namespace corvane
