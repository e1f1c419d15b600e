#pragma once
// The gathered missions become missions of the target world: each takes a new
// UID above every number the target world has used, its player and NPC ids
// become the ids those characters have in the target world, and the place it
// points to moves with the character. The target world keeps its own missions
// but for the target character's own camp leadership changes.
#include "core/json.h"
#include "migration/coords.h"
#include "migration/gathering.h"
#include "migration/ids.h"
#include "migration/mission_refs.h"

namespace corvane {

// Merges the gathered missions into the parsed target "master.gsav" and
// rewrites its "active_missions" and "next_mission_id". `target_player` is the
// target save's "player" member (null when it has none); `square_offset` is the
// offset in map squares. Returns source UID -> new UID. Errors: those of the
// mission table and of parse_point3, "任务 UID 溢出", "任务 UID={} 的 {}={} 未迁移".
// The master is changed only once every check has passed.
MissionUidMap merge_missions(const MissionGathering& gathering, Json& master,
                             const IdAllocator& allocator, const Json& target_player,
                             const Point3& square_offset);

}  // namespace corvane
