/*
 * Builds test folders, files and archives, some byte by byte to get contents the normal writer
 * would not produce, and turns thrown errors into values a test can compare. File helpers go
 * through the platform layer and rethrow its Error as std::runtime_error, so that error_of and
 * error_kind_of don't mistake a failed setup for the Error under test.
 */
#include "support/world_builder.h"

#include "core/error.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "storage/world_storage.h"
#include "support/system.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <flatbuffers/flexbuffers.h>
#include <fmt/format.h>
#include <xxhash.h>

namespace corvane::test_support {

namespace fs = std::filesystem;

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports failure without throwing a filesystem error, which must not
    // leave a destructor.
    fs::remove_all(path_, ec);
}

std::string rle_zstd_frame(std::uint64_t total, char byte) {
    std::string f;
    auto put = [&f](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) f += static_cast<char>(v >> (8 * i));
    };
    put(0xFD2FB528, 4);
    f += static_cast<char>(0xC0);  // 8-byte content size, window descriptor follows
    f += static_cast<char>(0x38);  // window of 128 KiB
    put(total, 8);
    const std::uint64_t block = 128 * 1024;
    for (std::uint64_t left = total; left > 0;) {
        const std::uint64_t n = std::min(left, block);
        left -= n;
        // Three-byte block header: bit 0 marks the last block, type 1 in the next two bits means
        // run-length, and the size starts at bit 3. For a total of 131073, the first block has
        // 131072 << 3 | 2 = 0x100002 and the last 1 << 3 | 2 | 1 = 0x0B.
        put((left == 0 ? 1u : 0u) | (1u << 1) | (n << 3), 3);
        f += byte;
    }
    return f;
}

std::string assemble_test_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    auto put = [](std::string& out, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
    };
    // Taken over the data as given, still compressed.
    auto checksum = [](std::string_view bytes) { return XXH64(bytes.data(), bytes.size(), 0x1337C0DE); };
    std::string content;
    flexbuffers::Builder index;
    index.Map([&] {
        index.Map("entries", [&] {
            for (const auto& [name, data] : entries) {
                // Content starts after the 24-byte header written last (4 + 4 + 8 + 8). A
                // one-letter name with 10 bytes of data takes 8 + 1 + 16 + 10 = 35 bytes, so the
                // first entry has offset 24 and len 35, and the second starts at 59.
                const std::size_t offset = 24 + content.size();
                put(content, 0x184D2A50, 4);
                put(content, name.size(), 4);
                content += name;
                put(content, 0x184D2A51, 4);
                put(content, 8, 4);
                put(content, checksum(data), 8);
                content += data;
                index.Map(name.c_str(), [&] {
                    index.UInt("offset", offset);
                    index.UInt("len", 24 + content.size() - offset);
                });
            }
        });
    });
    index.Finish();
    const std::string footer(index.GetBuffer().begin(), index.GetBuffer().end());
    std::string archive;
    // A zstd skippable frame whose 16-byte payload is the footer's size and checksum; both are
    // known once the index is finished, so the header is built last.
    put(archive, 0x184D2A5F, 4);
    put(archive, 16, 4);
    put(archive, footer.size(), 8);
    put(archive, checksum(footer), 8);
    return archive + content + footer;
}

void write_test_file(const fs::path& path, std::string_view bytes) {
    try {
        if (path.has_parent_path()) make_directories(path.parent_path());
    } catch (const Error& e) {
        throw std::runtime_error("cannot write " + display_path(path) + ": " + e.full_text());
    }
    write_bytes(path, bytes);
}

std::string native_separators(std::string text) {
    for (char& c : text)
        if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
    return text;
}

std::vector<std::string> native_separators(std::vector<std::string> texts) {
    for (auto& t : texts) t = native_separators(std::move(t));
    return texts;
}

bool exists(const fs::path& path) { return path_exists(path); }

bool wait_for_file(const fs::path& path) {
    // Polls for about a minute (600 × 100 ms), then gives up with false.
    for (int i = 0; i < 600; ++i) {
        if (path_exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool is_folder(const fs::path& path) {
    try {
        return file_kind(path, true) == FileKind::directory;
    } catch (const Error&) {
        // A path whose kind can't be read counts as no folder.
        return false;
    }
}

void write_test_archive(const fs::path& path, const ZzipEntries& entries, std::string_view dictionary) {
    write_test_file(path, write_zzip_archive(entries, dictionary));
}

std::string read_test_file(const fs::path& path) {
    // Through the platform layer, which also reads extended-length paths.
    try {
        return read_file(path);
    } catch (const Error& e) {
        throw std::runtime_error("cannot read " + display_path(path) + ": " + e.full_text());
    }
}

std::string error_of(const std::function<void()>& f) {
    try {
        // Exceptions other than Error pass through to the test.
        f();
    } catch (const Error& e) {
        return e.full_text();
    }
    return {};
}

ErrorKind error_kind_of(const std::function<void()>& f) {
    try {
        with_context("caller", f);
    } catch (const Error& e) {
        return e.kind();
    }
    return ErrorKind::none;
}

std::string parse_error_of(std::string_view text) {
    return error_of([&] { parse_save_text(text); });
}

}  // namespace corvane::test_support
