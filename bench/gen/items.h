#pragma once
// Items and vehicles: the JSON of one item (with what a container holds), of
// a list of items and of a parked vehicle. Every item and vehicle takes the
// next uid of its kind from `ids`.
#include <cstdint>
#include <string>

#include "game_format.h"
#include "random.h"

namespace corvane::bench::gen {

// One item. `mission` >= 0 makes it the item of that mission; `type`
// overrides the kind. Containers hold a few more items, down to depth 2.
void put_item(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, int depth, std::int64_t mission = -1,
              const char* type = nullptr);

// A list of `count` items.
void put_item_list(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, int depth, int count);

// A parked vehicle; `mission_item` >= 0 puts that mission's item in its trunk.
void put_vehicle(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, std::int64_t mission_item);

}  // namespace corvane::bench::gen
