// Writes arbitrary bytes to a temporary file and lists it as an archive. Any
// outcome but a list of names or a corvane::Error is a fault.
//
// The first input byte is a control byte: when its low bit is set, the index
// checksum in the header is recomputed before the file is written, so
// mutations of the index reach the index decoder.
#include "core/error.h"
#include "storage/zzip.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "zzip_checksum.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static ScratchFile scratch;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) corvane::fuzz::repair_index_checksum(bytes);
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
