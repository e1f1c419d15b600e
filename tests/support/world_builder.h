#pragma once
// Small worlds for tests, built in a fresh temporary folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/rel_path.h"
#include "storage/zzip.h"
#include "support/printers.h"

namespace corvane::test_support {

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

// Ends the test process (on Linux with SIGALRM) unless destroyed within
// `seconds`, so that a test of something that must never block fails instead
// of hanging.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds);
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog();

private:
    // What the system's timer needs kept (Windows: the timer that ends the
    // process); each system's file defines it.
    struct State;
    std::unique_ptr<State> state_;
};

// Files that are neither regular files nor folders.
enum class SpecialFile {
    fifo,         // a named pipe: opening it to read blocks while it has no writer
    zero_device,  // a character device like the system's zero device: endless zeros
};
// Makes one at `path` (its folder must exist). Returns "" on success, else why
// the system refused (device nodes need root and a file system that allows
// them; Windows makes none inside a folder).
std::string make_special_file(const std::filesystem::path& path, SpecialFile kind);

// A hand-made zstd frame of `total` copies of `byte` in run-length blocks of
// 128 KiB: a few bytes per block, so huge contents cost almost nothing. The
// frame declares its content size.
std::string rle_zstd_frame(std::uint64_t total, char byte);

// The bytes of an archive whose entries hold the given compressed data as it
// is, laid out back to back from offset 24 with correct checksums and index:
// for archives that the writer would never make.
std::string assemble_test_archive(const std::vector<std::pair<std::string, std::string>>& entries);

// The full text of the Error that `f` throws, or "" when it throws none.
std::string error_of(const std::function<void()>& f);
// The kind of the Error that `f` throws, as a caller sees it after adding
// context; ErrorKind::none when it throws none.
ErrorKind error_kind_of(const std::function<void()>& f);
// The full text of the Error that parse_save_text throws for `text`.
std::string parse_error_of(std::string_view text);

// Writes `bytes` to `path`, creating missing parent folders.
void write_test_file(const std::filesystem::path& path, std::string_view bytes);
// Writes an archive holding `entries`, compressed with `dictionary`.
void write_test_archive(const std::filesystem::path& path, const ZzipEntries& entries,
                        std::string_view dictionary = {});
// The whole contents of a file.
std::string read_test_file(const std::filesystem::path& path);

}  // namespace corvane::test_support
