#pragma once
// Appending JSON text of the game's files to a string.
#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "migration/coords.h"

namespace corvane::bench::gen {

// What the game writes for "no place".
inline constexpr std::int64_t nowhere = -2147483648LL;

template <typename... Args>
inline void put(std::string& s, fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(s), format, std::forward<Args>(args)...);
}

inline void put_point(std::string& s, std::int64_t x, std::int64_t y, std::int64_t z) {
    put(s, "[{},{},{}]", x, y, z);
}
inline void put_point(std::string& s, const Point3& p) { put_point(s, p.x, p.y, p.z); }
inline void put_nowhere(std::string& s) { put_point(s, nowhere, nowhere, nowhere); }

// Writes separators between the elements of a JSON list.
class Comma {
public:
    explicit Comma(std::string& s) : s_(s) {}
    void operator()() {
        if (!first_) s_ += ',';
        first_ = false;
    }

private:
    std::string& s_;
    bool first_ = true;
};

}  // namespace corvane::bench::gen
