/*
 * Builds each filtered list as a copy and leaves its input alone. The area filters pass a stored
 * point to area_contains with the size of a tile in that point's unit: 24 for map squares, 1 for
 * overmap tiles. Mixing these up would test the wrong column.
 */
#include "migration/filters.h"

#include <cstddef>

#include "core/error.h"
#include "migration/coords.h"
#include "migration/mission_refs.h"
#include "migration/save_format.h"

namespace corvane {

namespace {

// `drop` returns true for what goes, which is why keep_mission_items negates its test.
template <class Pred>
JsonArray copy_unless(const JsonArray& list, Pred drop) {
    JsonArray kept;
    for (const auto& element : list) {
        if (!drop(element)) kept.push_back(element);
    }
    return kept;
}

}  // namespace

JsonArray drop_records_in_area(const JsonArray& list, const Area& area) {
    return copy_unless(list, [&](const Json& record) {
        return area_contains(area, member(record, "location"), squares_per_overmap_tile);
    });
}

JsonArray drop_camps_in_area(const JsonArray& list, const Area& area) {
    return copy_unless(list, [&](const Json& camp) { return area_contains(area, member(camp, "pos"), 1); });
}

JsonArray drop_horde_entries_in_area(const JsonArray& hordes, const Area& area) {
    JsonArray kept;
    std::size_t start = 0;
    // Stops before an incomplete entry: of 14 values, entries start at 0 and 6, and the loop below
    // keeps values 12 and 13.
    for (; start + horde_entry_values <= hordes.size(); start += horde_entry_values) {
        if (area_contains(area, hordes[start], squares_per_overmap_tile)) continue;
        for (std::size_t i = start; i < start + horde_entry_values; ++i) kept.push_back(hordes[i]);
    }
    // A malformed tail is refused by the callers before they filter; should one
    // reach here anyway, it is kept rather than silently lost.
    for (; start < hordes.size(); ++start) kept.push_back(hordes[start]);
    return kept;
}

bool references_missions(const Json& value) {
    UidSet uids;
    try {
        collect_mission_refs(value, uids);
    } catch (const Error&) {
        // Uids collected before the failure are given up too, so keep_mission_items drops such an
        // item.
        return false;
    }
    return !uids.empty();
}

JsonArray keep_mission_items(const JsonArray& list) {
    return copy_unless(list, [](const Json& item) { return !references_missions(item); });
}

// Ids must be assigned before this runs, since an empty map empties the list. With 5 mapped to 105
// and 9 to 109, [5,7,9] becomes [105,109].
JsonArray remap_followers(const JsonArray& list, const IdAllocator& allocator) {
    JsonArray followers;
    for (const auto& element : list) {
        const auto old_id = get_integer(element);
        if (!old_id) continue;
        if (auto it = allocator.character_ids.find(*old_id); it != allocator.character_ids.end()) {
            followers.push_back(it->second);
        }
    }
    return followers;
}

bool contains_same_id(const JsonArray& list, const Json& value) {
    const Json& id = member(value, "id");
    for (const auto& element : list) {
        if (member(element, "id") == id) return true;
    }
    return false;
}

}  // namespace corvane
