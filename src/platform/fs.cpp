// The file operations that are the same on every system, built on each
// system's own, and the one form of an operating-system error.
#include "platform/fs.h"

#include <fmt/format.h>

#include "core/error.h"
#include "platform/os.h"

namespace corvane {

Error os::coded_error(std::string_view description, std::int64_t code, ErrorKind kind) {
    return Error(fmt::format("{} (os error {})", description, code), kind);
}

Error io_error(const std::error_code& ec) {
    if (ec.category() == std::system_category()) return os::system_error(ec.value());
    const ErrorKind kind = ec == std::errc::no_space_on_device ? ErrorKind::disk_full : ErrorKind::none;
    return os::coded_error(ec.message(), ec.value(), kind);
}

Error last_io_error() { return os::system_error(os::last_error_code()); }

std::optional<std::string> try_read_file(const std::filesystem::path& path) {
    // A read that breaks off part way is no better than one that cannot start.
    try {
        return read_file(path);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace corvane
