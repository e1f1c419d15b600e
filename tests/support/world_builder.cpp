#include "support/world_builder.h"

#include "core/error.h"
#include "storage/world_storage.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <flatbuffers/flexbuffers.h>
#include <fmt/format.h>
#include <xxhash.h>

namespace corvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Watchdog::Watchdog(unsigned seconds) { ::alarm(seconds); }

Watchdog::~Watchdog() { ::alarm(0); }

std::string make_special_file(const fs::path& path, SpecialFile kind) {
    const int rc = kind == SpecialFile::fifo ? ::mkfifo(path.c_str(), 0666)
                                             : ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5));
    if (rc == 0) return "";
    return fmt::format("cannot make {}: {}", path.string(), std::strerror(errno));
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
        put((left == 0 ? 1u : 0u) | (1u << 1) | (n << 3), 3);
        f += byte;
    }
    return f;
}

std::string assemble_test_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    auto put = [](std::string& out, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
    };
    auto checksum = [](std::string_view bytes) { return XXH64(bytes.data(), bytes.size(), 0x1337C0DE); };
    std::string content;
    flexbuffers::Builder index;
    index.Map([&] {
        index.Map("entries", [&] {
            for (const auto& [name, data] : entries) {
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
    put(archive, 0x184D2A5F, 4);
    put(archive, 16, 4);
    put(archive, footer.size(), 8);
    put(archive, checksum(footer), 8);
    return archive + content + footer;
}

void write_test_file(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_test_archive(const fs::path& path, const ZzipEntries& entries, std::string_view dictionary) {
    write_test_file(path, write_zzip_archive(entries, dictionary));
}

std::string read_test_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.full_text();
    }
    return {};
}

std::string parse_error_of(std::string_view text) {
    return error_of([&] { parse_save_text(text); });
}

}  // namespace corvane::testing
