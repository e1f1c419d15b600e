// The file operations that are the same on every system, built on each
// system's own.
#include "platform/fs.h"

#include "core/error.h"

namespace corvane {

std::optional<std::string> try_read_file(const std::filesystem::path& path) {
    // A read that breaks off part way is no better than one that cannot start.
    try {
        return read_file(path);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace corvane
