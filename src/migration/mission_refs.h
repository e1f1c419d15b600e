#pragma once
// Mission references: which members of a save's JSON name missions by UID,
// the walks that collect and rewrite them, the world mission table of
// "master.gsav" and the check of a character's mission lists against it.
//
// Inside an object a member is a reference by its key:
//   single     "mission_id", "active_mission", "mission_selected"
//   list       "missions", "mission_ids", "active_missions", "failed_missions",
//              "completed_missions", "missions_assigned" (the array's elements)
//   spawn list "spawns" (element 5 of each element array of six or more)
// An object with "security", "options" and "mission" is a computer terminal
// whose "mission" is a single reference. Any other member is searched.
// A UID names a mission when it is an integer 0..INT64_MAX; a negative
// integer means no mission.
#include <cstdint>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "core/json.h"

namespace corvane {

using MissionUid = std::int64_t;
using UidSet = std::set<MissionUid>;
// Source mission UID -> the UID the mission has in the target world.
using MissionUidMap = std::map<MissionUid, MissionUid>;
// Mission UID -> a copy of the mission object from "active_missions".
using WorldMissionTable = std::map<MissionUid, Json>;

// Adds every mission UID that `value` references to `set`. Fails with
// "任务 UID 格式错误" on a malformed UID; UIDs added before a failure stay.
void collect_mission_refs(const Json& value, UidSet& set);

// What a JSON text holds for the gathering, read from the text without
// building its value (see scan_mission_refs).
struct MissionRefScan {
    // The value is an array, of `size` elements.
    bool is_array = false;
    std::size_t size = 0;
    // The member "coordinates" of the array's first element as parse_point3
    // reads it: null when there is none (or the element is no object); an
    // array keeps its numbers, any other element of it becomes null.
    Json first_coordinates;
    // What collect_mission_refs would add for the value, and whether it would
    // fail with "任务 UID 格式错误" instead.
    UidSet uids;
    bool malformed = false;
};

// Reads a JSON text (valid UTF-8 as a whole, see parse_valid_utf8_json) as
// the gathering needs it. Fails as parse_json does on malformed text. None
// when only its value can tell, which happens when an object repeats a key.
std::optional<MissionRefScan> scan_mission_refs(std::string_view json_text);

// Fails with "任务 UID 格式错误".
[[noreturn]] void fail_malformed_uid();

// Replaces every mission UID that `value` references by its mapped UID. Unlike
// the collector, a single-reference member holding no number is searched.
// References rewritten before a failure stay rewritten.
void rewrite_mission_refs(Json& value, const MissionUidMap& map);

// Rewrites one reference value in place. Negative integers stay. Errors:
// "任务 UID 格式错误", "复制内容引用了未迁移任务 UID={}".
void rewrite_mission_uid(Json& value, const MissionUidMap& map);

// The missions of a parsed "master.gsav", by UID. Errors: "世界任务表格式错误",
// "任务 UID 格式错误", "世界任务 UID={} 重复或无效".
WorldMissionTable read_world_mission_table(const Json& master);

// Checks that the character's mission lists are well formed and that every
// mission the player references exists in its world. `label` names the side
// ("来源" or "目标") in the messages.
void check_character_missions(const Json& player, const Json& master, std::string_view label);

}  // namespace corvane
