#pragma once
// Names and sizes of the game's save format that more than one migration step
// reads. Rules about world files and their paths live in storage/save_files.h,
// the grid's limits in migration/coords.h.
#include <cstddef>
#include <string_view>

namespace corvane {

// The "type_id" of a camp leadership change: a mission that needs no
// surroundings of its own and that a character may hold in any world.
inline constexpr std::string_view camp_leadership_change = "MISSION_CAMP_LEADERSHIP_CHANGE";

// An overmap's "horde_map" is a flat array of entries of this many values
// each: 0 the horde's position (map squares), 1 a record renumbered like other
// moved records, 2 a second position (map squares), 3 to 5 carried along
// unchanged.
inline constexpr std::size_t horde_entry_values = 6;

}  // namespace corvane
