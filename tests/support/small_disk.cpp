/*
 * Makes incompressible data from a generator seeded with the length, taking one random number per
 * byte.
 */
#include "support/small_disk.h"

#include <random>
#include <string>

namespace corvane::test_support {

std::string SmallDisk::ballast(std::size_t bytes) {
    std::mt19937_64 random(bytes);
    std::string data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(random());
    return data;
}

}  // namespace corvane::test_support
