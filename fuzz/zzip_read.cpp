// Feeds arbitrary bytes to the whole-archive reader. Any outcome but a clean
// result or a corvane::Error is a fault.
//
// The first input byte is a control byte: when its low bit is set, the
// index checksum in the header is recomputed before reading, so mutations of
// the index reach the index decoder instead of stopping at the checksum.
#include "core/error.h"
#include "storage/zzip.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "zzip_checksum.h"

namespace {

// A small raw-content dictionary; the seed archives are compressed with it.
constexpr std::string_view dictionary =
    R"([{"version":33,"coordinates":[0,0,0],"terrain":[["t_grass",144]],"furniture":[],"items":[]}])";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string archive(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) corvane::fuzz::repair_index_checksum(archive);
    try {
        corvane::ZzipEntries entries = corvane::read_zzip_archive(archive, dictionary);
        for (const auto& [name, contents] : entries) {
            if (contents.size() > corvane::zzip_max_entry_size) __builtin_trap();
        }
    } catch (const corvane::Error&) {
    }
    return 0;
}
