#include "migration/ids.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "core/error.h"
#include "migration/coords.h"

namespace corvane {

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::string_view bad_counter = "目标世界 master.gsav 的计数器 {} 不是 64 位范围内的整数，无法分配新编号";

[[noreturn]] void fail_counter_overflow() { fail("identifier counter overflow"); }

// The new number of `old_number`: the one it already has, or the counter's
// current value, which the counter then leaves behind.
std::int64_t take_number(IdMap& table, std::int64_t& counter, std::int64_t old_number) {
    if (auto it = table.find(old_number); it != table.end()) return it->second;
    // Handing out the largest value would leave no next value to write back.
    if (counter == int64_max) fail_counter_overflow();
    const std::int64_t fresh = counter++;
    table.emplace(old_number, fresh);
    return fresh;
}

// A counter of the target "master.gsav": 1 when it is missing. Any other
// value that is no signed 64-bit integer (a fraction, a text, a number beyond
// 64 bits) is refused: starting over would hand out numbers the world uses.
std::int64_t counter_from(const Json& master, std::string_view key) {
    const Json& value = member(master, key);
    if (value.is_null()) return 1;
    const auto counter = get_integer(value);
    if (!counter) fail(fmt::format(bad_counter, key));
    return *counter;
}

// Members holding positions in map squares, shifted in this order.
constexpr std::array<std::string_view, 11> position_members = {
    "location",        "last_player_seen_pos",  "guard_pos",         "pulp_location",
    "chair_pos",       "wander_pos",            "last_target_pos",   "last_magic_target_pos",
    "destination_point", "link_t_abs_pos",      "monster_at",
};

// Members naming a character by id; they never take new numbers.
constexpr std::array<std::string_view, 3> character_references = {"character_id", "passenger_id",
                                                                  "player_id"};

void remap_object(IdAllocator& allocator, JsonObject& obj, const Point3& offset);

void walk(IdAllocator& allocator, Json& value, const Point3& offset) {
    if (auto* arr = value.if_array()) {
        for (auto& element : *arr) walk(allocator, element, offset);
    } else if (auto* obj = value.if_object()) {
        remap_object(allocator, *obj, offset);
    }
}

// The members of an object that renumbering looks at, found in one pass
// over its members (an object's keys are unique): each as its index in the
// object, which stays valid when members are appended.
struct RemapMembers {
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t location = none, id = none, uid = none, parts = none, type_id = none, goal = none;
    std::size_t goal_x = none, goal_y = none;
    std::array<std::size_t, position_members.size()> positions;
    std::array<std::size_t, character_references.size()> characters;

    explicit RemapMembers(const JsonObject& obj) {
        positions.fill(none);
        characters.fill(none);
        std::size_t index = 0;
        for (const auto& entry : obj) {
            classify(entry.key(), index++);
        }
    }

private:
    template <std::size_t N>
    static bool find_in(const std::array<std::string_view, N>& names, std::string_view key,
                        std::array<std::size_t, N>& found, std::size_t index) {
        for (std::size_t i = 0; i < N; ++i) {
            if (names[i] == key) {
                found[i] = index;
                return true;
            }
        }
        return false;
    }

    void classify(std::string_view key, std::size_t index) {
        if (key == "id") {
            id = index;
        } else if (key == "uid") {
            uid = index;
        } else if (key == "parts") {
            parts = index;
        } else if (key == "typeid") {
            type_id = index;
        } else if (key == "goal") {
            goal = index;
        } else if (key == "goalx") {
            goal_x = index;
        } else if (key == "goaly") {
            goal_y = index;
        } else if (!find_in(character_references, key, characters, index)) {
            // "location" is a position member too.
            if (find_in(position_members, key, positions, index) && key == "location") location = index;
        }
    }
};

void shift_goal_coordinate(JsonObject& obj, std::size_t index, std::int64_t tiles) {
    if (index == RemapMembers::none) return;
    Json& value = (obj.begin() + index)->value();
    const auto goal = get_integer(value);
    // Magnitudes of a billion and beyond mark "no goal".
    if (!goal || !within_magnitude(*goal, max_target_magnitude)) return;
    value = *goal + tiles;
}

void remap_object(IdAllocator& allocator, JsonObject& obj, const Point3& offset) {
    const RemapMembers members(obj);
    auto at = [&](std::size_t index) -> Json& { return (obj.begin() + index)->value(); };
    const bool has_location = members.location != RemapMembers::none;

    // A character: the player or an NPC.
    if (members.id != RemapMembers::none && has_location) {
        Json& id = at(members.id);
        const auto old_id = get_integer(id);
        if (!old_id) fail("character id");
        id = take_number(allocator.character_ids, allocator.next_npc_id, *old_id);
    }

    // An item, monster or vehicle uid. Objects whose "id" is a string name a
    // type, and their "uid" is not one of ours.
    if (members.uid != RemapMembers::none) {
        Json& uid = at(members.uid);
        const auto old_uid = get_integer(uid);
        const bool typed_by_name = members.id != RemapMembers::none && at(members.id).is_string();
        if (old_uid && *old_uid > 0 && !typed_by_name) {
            if (members.parts != RemapMembers::none) {
                uid = take_number(allocator.vehicle_uids, allocator.next_vehicle_uid, *old_uid);
            } else if (has_location) {
                uid = take_number(allocator.monster_uids, allocator.next_monster_uid, *old_uid);
            } else if (members.type_id != RemapMembers::none) {
                uid = take_number(allocator.item_uids, allocator.next_item_uid, *old_uid);
            } else {
                fail("发现无法识别的 UID 对象，拒绝猜测其类型");
            }
        }
    }

    for (std::size_t index : members.positions) {
        if (index != RemapMembers::none) shift_point(at(index), offset);
    }
    if (has_location && members.type_id != RemapMembers::none && members.goal != RemapMembers::none) {
        shift_point(at(members.goal), offset);
    }

    // A vehicle's tracking and overmap link do not survive the move.
    if (members.parts != RemapMembers::none) {
        set_member(obj, "tracking_on", Json(false));
        set_member(obj, "om_id", Json(std::int64_t{-1}));
    }

    shift_goal_coordinate(obj, members.goal_x, floor_div(offset.x, squares_per_overmap_tile));
    shift_goal_coordinate(obj, members.goal_y, floor_div(offset.y, squares_per_overmap_tile));

    for (std::size_t i = 0; i < character_references.size(); ++i) {
        if (members.characters[i] == RemapMembers::none) continue;
        Json& ref = at(members.characters[i]);
        const auto old_id = get_integer(ref);
        if (!old_id) continue;
        if (auto it = allocator.character_ids.find(*old_id); it != allocator.character_ids.end()) {
            ref = it->second;
        } else if (*old_id > 0) {
            fail(fmt::format("所选内容引用了未迁移角色 {} ({})", *old_id, character_references[i]));
        }
    }

    for (auto& entry : obj) walk(allocator, entry.value(), offset);
}

}  // namespace

IdAllocator build_id_allocator(const Json& target_master, std::int64_t source_player_id,
                               std::int64_t target_player_id) {
    IdAllocator allocator;
    allocator.character_ids.emplace(source_player_id, target_player_id);
    allocator.next_npc_id = counter_from(target_master, "next_npc_id");
    allocator.next_item_uid = counter_from(target_master, "next_item_uid");
    allocator.next_monster_uid = counter_from(target_master, "next_monster_uid");
    allocator.next_vehicle_uid = counter_from(target_master, "next_vehicle_uid");
    if (allocator.next_npc_id <= target_player_id) {
        if (target_player_id == int64_max) fail_counter_overflow();
        allocator.next_npc_id = target_player_id + 1;
    }
    return allocator;
}

void map_character_id(IdAllocator& allocator, std::int64_t old_id) {
    take_number(allocator.character_ids, allocator.next_npc_id, old_id);
}

void remap_record(IdAllocator& allocator, Json& record, const Point3& offset) {
    rewrite_mission_refs(record, allocator.mission_uids);
    renumber_record(allocator, record, offset);
}

void renumber_record(IdAllocator& allocator, Json& record, const Point3& offset) {
    walk(allocator, record, offset);
}

std::int64_t require_integer_field(const Json& object, std::string_view key) {
    const auto value = get_integer(member(object, key));
    if (!value) fail(fmt::format("missing numeric field {}", key));
    return *value;
}

}  // namespace corvane
