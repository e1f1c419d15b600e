// Writes arbitrary bytes to a temporary file and lists it as an archive. Any
// outcome but a list of names or a corvane::Error is a fault.
//
// The first input byte is a control byte: when its low bit is set, the index
// checksum in the header is recomputed before the file is written, so
// mutations of the index reach the index decoder.
#include "core/error.h"
#include "storage/zzip.h"

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// One scratch file per fuzzing process, removed when the process ends.
struct ScratchFile {
    std::filesystem::path path;
    ScratchFile() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() /
               ("corvane-fuzz-zzip-list-" + std::to_string(rd()) + std::to_string(rd()) + ".zzip");
    }
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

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
    static ScratchFile scratch;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) repair_index_checksum(bytes);
    {
        std::ofstream out(scratch.path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) __builtin_trap();
    }
    try {
        std::vector<std::string> names = corvane::list_zzip_entries(scratch.path);
        (void)names;
    } catch (const corvane::Error&) {
    }
    return 0;
}
