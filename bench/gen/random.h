#pragma once
// Deterministic randomness of the world generator: every piece of a world
// draws from its own generator, seeded from the world's seed and a tag.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace corvane::bench::gen {

// One 64-bit mixing step (the finaliser of SplitMix64).
inline std::uint64_t mix(std::uint64_t v) {
    v += 0x9e3779b97f4a7c15ULL;
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ULL;
    v = (v ^ (v >> 27)) * 0x94d049bb133111ebULL;
    return v ^ (v >> 31);
}

// The seed of one piece of a world: the world's seed, a tag naming the kind of
// piece and up to three coordinates.
inline std::uint64_t seed_of(std::uint64_t seed, std::uint64_t tag, std::int64_t a = 0, std::int64_t b = 0,
                             std::int64_t c = 0) {
    std::uint64_t v = mix(seed ^ mix(tag));
    v = mix(v ^ static_cast<std::uint64_t>(a));
    v = mix(v ^ static_cast<std::uint64_t>(b));
    return mix(v ^ static_cast<std::uint64_t>(c));
}

class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    // Uniform in lo..hi, both included.
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    bool chance(int percent) { return range(0, 99) < percent; }
    template <std::size_t N>
    const char* pick(const char* const (&table)[N]) {
        return table[engine_() % N];
    }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[engine_() % items.size()];
    }

private:
    std::mt19937_64 engine_;
};

}  // namespace corvane::bench::gen
