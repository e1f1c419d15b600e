#pragma once
// Small worlds for tests, built in a fresh temporary folder.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "storage/rel_path.h"
#include "storage/zzip.h"

namespace corvane {
// Shows a RelPath by its text in test failure messages.
inline void PrintTo(const RelPath& path, std::ostream* os) { *os << '"' << path.text() << '"'; }
}  // namespace corvane

namespace corvane::testing {

// A unique, empty folder below the system's temporary folder; removed with
// everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    // path() / relative
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// The full text of the Error that `f` throws, or `none` when it throws none.
std::string error_of(const std::function<void()>& f, std::string_view none = "(no error)");

// Writes `bytes` to `path`, creating missing parent folders.
void write_test_file(const std::filesystem::path& path, std::string_view bytes);
// Writes an archive holding `entries`, compressed with `dictionary`.
void write_test_archive(const std::filesystem::path& path, const ZzipEntries& entries,
                        std::string_view dictionary = {});
// The whole contents of a file.
std::string read_test_file(const std::filesystem::path& path);

}  // namespace corvane::testing
