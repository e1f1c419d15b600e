/*
 * Walks a parsed save value for mission UIDs, either adding them to a set or replacing them
 * through a map, and checks a character's missions against the world's table. Each walk is a pair
 * of mutually recursive functions: one steps through arrays and nested values, the other picks the
 * treatment of an object's members by ref_kind. Both read references through read_uid, so they
 * agree on what is malformed. A UID the rewrite meets must have an entry in the map, or the
 * rewrite fails.
 */
#include "migration/mission_refs.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "migration/mission_ref_rules.h"

namespace corvane {

namespace {

constexpr const char* malformed_uid = "任务 UID 格式错误";

using namespace mission_ref_rules;

// The UID a reference value holds: none for a negative integer (no mission).
// A non-number or a number that is no 64-bit integer is malformed.
std::optional<MissionUid> read_uid(const Json& v) {
    MissionUid uid = 0;
    switch (classify_uid(&v, uid)) {
        case UidValue::uid: return uid;
        case UidValue::none: return std::nullopt;
        case UidValue::malformed: break;
    }
    // Reached only for a malformed value, as the other two cases return.
    fail(malformed_uid);
}

void collect_uid(const Json& v, UidSet& set) {
    if (auto uid = read_uid(v)) set.insert(*uid);
}

// The "mission" member of a computer terminal, or nullptr when the object is none.
template <class Obj>
auto terminal_mission(Obj& obj) -> decltype(obj.if_contains("mission")) {
    // Three different keys must be present, so a smaller object is turned away before any lookup.
    if (obj.size() < 3) return nullptr;
    auto* mission = obj.if_contains("mission");
    if (mission == nullptr || !obj.contains("security") || !obj.contains("options")) return nullptr;
    return mission;
}

void collect_object(const JsonObject& obj, UidSet& set);

void collect_value(const Json& v, UidSet& set) {
    if (const JsonArray* arr = v.if_array()) {
        for (const Json& e : *arr) collect_value(e, set);
    } else if (const JsonObject* obj = v.if_object()) {
        collect_object(*obj, set);
    }
}

void collect_object(const JsonObject& obj, UidSet& set) {
    // The loop below meets "mission" again as RefKind::none, but by then it is known to be an
    // integer, and collect_value does nothing with a scalar.
    if (const Json* mission = terminal_mission(obj)) collect_uid(*mission, set);
    for (const auto& kv : obj) {
        const Json& v = kv.value();
        switch (ref_kind(kv.key())) {
            case RefKind::single:
                // Null or a string is skipped here, while a fractional number still reaches
                // collect_uid and fails.
                if (is_number(v)) collect_uid(v, set);
                break;
            case RefKind::list:
                if (const JsonArray* arr = v.if_array()) {
                    for (const Json& e : *arr) {
                        if (is_number(e)) collect_uid(e, set);
                    }
                }
                break;
            case RefKind::spawns:
                if (const JsonArray* arr = v.if_array()) {
                    for (const Json& e : *arr) {
                        const JsonArray* entry = e.if_array();
                        // Unlike a list element, element 5 is not first tested for being a number,
                        // so a string or null there fails as malformed. An entry of five elements
                        // is passed over.
                        if (entry != nullptr && entry->size() >= 6) collect_uid((*entry)[5], set);
                    }
                }
                break;
            case RefKind::none:
                collect_value(v, set);
                break;
        }
    }
}

void rewrite_object(JsonObject& obj, const MissionUidMap& map);

void rewrite_value(Json& v, const MissionUidMap& map) {
    if (JsonArray* arr = v.if_array()) {
        for (Json& e : *arr) rewrite_value(e, map);
    } else if (JsonObject* obj = v.if_object()) {
        rewrite_object(*obj, map);
    }
}

void rewrite_object(JsonObject& obj, const MissionUidMap& map) {
    // The loop below leaves this integer alone, which matters because a UID must be mapped only
    // once: with 7 -> 9 and 9 -> 4, a second pass would turn 7 into 4.
    if (Json* mission = terminal_mission(obj)) rewrite_mission_uid(*mission, map);
    for (auto& kv : obj) {
        Json& v = kv.value();
        switch (ref_kind(kv.key())) {
            case RefKind::single:
                if (is_number(v)) {
                    rewrite_mission_uid(v, map);
                } else {
                    rewrite_value(v, map);
                }
                break;
            case RefKind::list:
                if (JsonArray* arr = v.if_array()) {
                    for (Json& e : *arr) {
                        if (is_number(e)) rewrite_mission_uid(e, map);
                    }
                }
                break;
            case RefKind::spawns:
                if (JsonArray* arr = v.if_array()) {
                    for (Json& e : *arr) {
                        JsonArray* entry = e.if_array();
                        if (entry != nullptr && entry->size() >= 6) rewrite_mission_uid((*entry)[5], map);
                    }
                }
                break;
            case RefKind::none:
                rewrite_value(v, map);
                break;
        }
    }
}

}  // namespace

void fail_malformed_uid() { fail(malformed_uid); }

void collect_mission_refs(const Json& value, UidSet& set) {
    collect_value(value, set);
}

void rewrite_mission_refs(Json& value, const MissionUidMap& map) {
    rewrite_value(value, map);
}

void rewrite_mission_uid(Json& value, const MissionUidMap& map) {
    // With a map holding only 7 -> 12, the value 7 becomes 12, -1 stays as it is and 8 fails.
    const auto uid = read_uid(value);
    if (!uid) return;
    const auto it = map.find(*uid);
    if (it == map.end()) fail(fmt::format("复制内容引用了未迁移任务 UID={}", *uid));
    value = it->second;
}

WorldMissionTable read_world_mission_table(const Json& master) {
    WorldMissionTable table;
    const JsonObject* obj = master.if_object();
    const Json* missions = obj != nullptr ? obj->if_contains("active_missions") : nullptr;
    // A master that is no object or lacks "active_missions" gives an empty table; a member that is
    // present but no array is an error.
    if (missions == nullptr) return table;
    const JsonArray* arr = missions->if_array();
    if (arr == nullptr) fail("世界任务表格式错误");
    for (const Json& mission : *arr) {
        const Json& uid_value = member(mission, "uid");
        if (!is_number(uid_value)) fail(malformed_uid);
        const auto uid = get_integer(uid_value);
        if (!uid) fail(malformed_uid);
        // References use negative integers for no mission, so no entry may have such a UID.
        // Duplicates are caught here because emplace would silently keep the first entry.
        if (*uid < 0 || table.contains(*uid)) fail(fmt::format("世界任务 UID={} 重复或无效", *uid));
        table.emplace(*uid, mission);
    }
    return table;
}

void check_character_missions(const Json& player, const Json& master, std::string_view label) {
    const WorldMissionTable table =
        with_context(fmt::format("{}世界任务表", label), [&] { return read_world_mission_table(master); });

    const JsonObject* obj = player.if_object();
    if (obj != nullptr) {
        // An absent list passes, but a present one must hold integers throughout. This is stricter
        // than the walk below, which skips list elements that are no numbers.
        for (const char* key : {"active_missions", "completed_missions", "failed_missions"}) {
            const Json* list = obj->if_contains(key);
            if (list == nullptr) continue;
            const JsonArray* arr = list->if_array();
            if (arr == nullptr) fail(fmt::format("{}角色任务列表 {} 格式错误", label, key));
            for (const Json& e : *arr) {
                if (!is_integer(e)) fail(malformed_uid);
            }
        }
        // A negative integer passes and is never looked up in the table.
        if (const Json* active = obj->if_contains("active_mission"); active != nullptr && !is_integer(*active)) {
            fail(malformed_uid);
        }
    }

    UidSet referenced;
    // The whole player value is searched, so references nested outside these lists must be in the
    // table too. The set is ordered, so the lowest missing UID is the one reported.
    collect_mission_refs(player, referenced);
    for (MissionUid uid : referenced) {
        if (!table.contains(uid)) fail(fmt::format("{}角色任务 UID={} 缺失，无法解析任务类型", label, uid));
    }
}

}  // namespace corvane
