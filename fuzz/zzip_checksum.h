#pragma once
// Lets mutated archives get past the index checksum, so that the fuzzer
// reaches the index and entry readers behind it.
#include <xxhash.h>

#include <cstdint>
#include <string>

namespace corvane::fuzz {

// Recomputes the header's index checksum over the index that the header's
// length field names; leaves archives too short or with an impossible length
// as they are.
inline void repair_index_checksum(std::string& a) {
    if (a.size() < 24) return;
    std::uint64_t len = 0;
    for (int i = 7; i >= 0; --i) len = len << 8 | static_cast<unsigned char>(a[8 + i]);
    if (len > a.size() - 24) return;
    std::uint64_t sum = XXH64(a.data() + a.size() - len, len, 0x1337C0DE);
    for (int i = 0; i < 8; ++i) a[16 + i] = static_cast<char>(sum >> (8 * i));
}

}  // namespace corvane::fuzz
