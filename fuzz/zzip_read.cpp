// Feeds arbitrary bytes to the whole-archive reader. Any outcome but a clean
// result or a corvane::Error is a fault.
//
// The first input byte is a control byte: when its low bit is set, the
// index checksum in the header is recomputed before reading, so mutations of
// the index reach the index decoder instead of stopping at the checksum.
#include "core/error.h"
#include "storage/zzip.h"

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// A small raw-content dictionary; the seed archives are compressed with it.
constexpr std::string_view dictionary =
    R"([{"version":33,"coordinates":[0,0,0],"terrain":[["t_grass",144]],"furniture":[],"items":[]}])";

void repair_index_checksum(std::string& a) {
    if (a.size() < 24) return;
    std::uint64_t len = 0;
    for (int i = 7; i >= 0; --i) len = len << 8 | static_cast<unsigned char>(a[8 + i]);
    if (len > a.size() - 24) return;
    std::uint64_t sum = XXH64(a.data() + a.size() - len, len, 0x1337C0DE);
    for (int i = 0; i < 8; ++i) a[16 + i] = static_cast<char>(sum >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string archive(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) repair_index_checksum(archive);
    try {
        corvane::ZzipEntries entries = corvane::read_zzip_archive(archive, dictionary);
        for (const auto& [name, contents] : entries) {
            if (contents.size() > corvane::zzip_max_entry_size) __builtin_trap();
        }
    } catch (const corvane::Error&) {
    }
    return 0;
}
