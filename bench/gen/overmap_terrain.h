#pragma once
// The terrain of an overmap: 21 run-length coded layers (levels -10 to 10) of
// fields, woods, a lake, a river, highways and towns on the ground, cellars,
// sewers, a lab and mine shafts below, roofs and towers above.
#include <cstdint>
#include <string>

namespace corvane::bench::gen {

// Appends the layers of overmap (`ox`, `oy`), from level -10 up, separated by
// commas. They depend on the seed and the overmap only.
void put_overmap_layers(std::string& s, std::uint64_t seed, std::int64_t ox, std::int64_t oy);

}  // namespace corvane::bench::gen
