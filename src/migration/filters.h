#pragma once
// Small rules that decide which elements of a save's list survive a step of
// the migration. Every filter keeps the order of what it keeps, never fails,
// and returns a new list that the caller writes back.
#include "core/json.h"
#include "migration/area.h"
#include "migration/ids.h"

namespace corvane {

// `list` without the elements whose "location" (map squares) stands in a
// column of `area`. Elements whose "location" does not read as a point stay.
JsonArray drop_records_in_area(const JsonArray& list, const Area& area);

// `list` without the camps whose "pos" (overmap tiles) stands in a column of
// `area`. Camps whose "pos" does not read as a point stay.
JsonArray drop_camps_in_area(const JsonArray& list, const Area& area);

// A "horde_map" list, read as entries of six values whose first value is a
// point in map squares, without the entries standing in a column of `area`.
// Values after the last whole entry are kept as they are.
JsonArray drop_horde_entries_in_area(const JsonArray& hordes, const Area& area);

// Whether `value`, or anything inside it, references a mission. A value whose
// mission references cannot be read counts as referencing none.
bool references_missions(const Json& value);

// The elements of `list` that reference a mission, each kept whole, so a
// container stays with all its contents.
JsonArray keep_mission_items(const JsonArray& list);

// The new ids of the followers that moved, in order; every element that is no
// integer known to `allocator.character_ids` is dropped.
JsonArray remap_followers(const JsonArray& list, const IdAllocator& allocator);

// Whether some element of `list` has an "id" equal to the "id" of `value`
// (a missing "id", or a non-object, counts as null).
bool contains_same_id(const JsonArray& list, const Json& value);

}  // namespace corvane
