#pragma once
// Fixed figures of the game's save format that the generated files follow.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::bench::gen {

inline constexpr int save_version = 39;

// The next free number of each kind of identifier in one world.
struct IdCounters {
    std::int64_t npc = 1;
    std::int64_t item = 1;
    std::int64_t monster = 1;
    std::int64_t vehicle = 1;
    std::int64_t mission = 1;
};

// The game names a character save after the character: "#" and the base64 of
// the name. Both names used here encode without "/".
std::string save_stem(std::string_view name);

}  // namespace corvane::bench::gen
