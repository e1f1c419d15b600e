// Feeds arbitrary bytes to the game-file text reader: it must either return a
// value or throw corvane::Error, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "storage/world_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        corvane::Json value = corvane::parse_save_text(bytes);
        // What was read must be writable as text that reads again. (Values are not
        // compared: the JSON parser does not round every long number exactly.)
        corvane::parse_json(corvane::to_compact(value));
    } catch (const corvane::Error&) {
    }
    return 0;
}
