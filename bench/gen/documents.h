#pragma once
// The documents of a world made from its plan: overmaps, the character save
// and its side files, and "master.gsav". Identifiers are taken from `ids`.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "characters.h"
#include "game_format.h"
#include "plan.h"

namespace corvane::bench::gen {

// Overmap (`ox`, `oy`) with the NPCs standing on it and the faction camp when
// it lies there.
std::string overmap_text(const WorldPlan& plan, std::int64_t ox, std::int64_t oy,
                         const std::vector<const NpcPlan*>& npcs, IdCounters& ids);

// The character save: the monsters around the character, its statistics and
// the player with what it wears and carries and its mission lists.
std::string character_save_text(const WorldPlan& plan, IdCounters& ids);

// "master.gsav": the counters in `ids`, the mission table and the factions.
std::string master_text(const WorldPlan& plan, const IdCounters& ids);

// The character's side files by name; `stem` is the save's name without ".sav".
std::map<std::string, std::string> side_files(const WorldPlan& plan, const std::string& stem);

}  // namespace corvane::bench::gen
