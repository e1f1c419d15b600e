// Peak memory of the operations that hostile archives aim at, each in a child
// process of its own: reading a file of a world whose archive holds entries
// that decode to 8 x 512 MiB or 3 x 400 MiB without declaring their sizes,
// opening a world (and a pre-check) whose archive index names 1,000,000
// entries over a few bytes, and scans of save folders holding many such
// worlds at once. Each child runs under an address-space cap, so that a
// build without the bounds fails instead of taking the machine down.
//
//     hostile_memory [worlds, default 15] [cap in MiB, default 8192]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <flatbuffers/flexbuffers.h>
#include <fmt/format.h>
#include <xxhash.h>
#include <zstd.h>

#include "core/error.h"
#include "core/json.h"
#include "platform/fs.h"
#include "storage/decode_budget.h"
#include "storage/scan.h"
#include "storage/scan_records.h"
#include "storage/world_storage.h"
#include "transfer/precheck.h"
#include "child_process.h"
#include "world_gen.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

void put(std::string& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
}

// A zstd frame of `size` bytes of 'x' in RLE blocks, declaring no content size.
std::string undeclared_frame(std::uint64_t size) {
    std::string f;
    put(f, 0xFD2FB528, 4);
    f += '\0';                     // no content size, not single-segment
    f += static_cast<char>(0x38);  // window of 128 KiB
    const std::uint64_t block = 128 * 1024;
    for (std::uint64_t left = size; left > 0;) {
        const std::uint64_t n = std::min(left, block);
        left -= n;
        put(f, (left == 0 ? 1u : 0u) | (1u << 1) | (n << 3), 3);
        f += 'x';
    }
    return f;
}

std::uint64_t checksum(std::string_view bytes) { return XXH64(bytes.data(), bytes.size(), 0x1337C0DE); }

// An archive of the given content and finished index: the header frame
// naming the index, the content, then the index with its checksum.
std::string framed(const std::string& content, flexbuffers::Builder& index) {
    index.Finish();
    const std::string footer(index.GetBuffer().begin(), index.GetBuffer().end());
    std::string a;
    put(a, 0x184D2A5F, 4);
    put(a, 16, 4);
    put(a, footer.size(), 8);
    put(a, checksum(footer), 8);
    return a + content + footer;
}

// An archive of the given entries (name, compressed data) with correct
// checksums and index.
std::string archive_of(const std::vector<std::pair<std::string, std::string>>& entries) {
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
    return framed(content, index);
}

// Entries named `prefix`0`suffix`... each decoding to `size` bytes, undeclared.
std::vector<std::pair<std::string, std::string>> undeclared_entries(int count, std::uint64_t size,
                                                                   std::string_view suffix) {
    std::vector<std::pair<std::string, std::string>> entries;
    const std::string frame = undeclared_frame(size);
    for (int i = 0; i < count; ++i) entries.emplace_back(fmt::format("e{}{}", i, suffix), frame);
    return entries;
}

// An archive whose index names 1,000,000 entries, each said to lie in the
// same 8 bytes of contents.
std::string huge_index_archive() {
    flexbuffers::Builder index;
    index.Map([&] {
        index.Map("entries", [&] {
            for (int i = 0; i < 1'000'000; ++i) index.Map(fmt::format("{}.{}.0.map", i % 1000, i / 1000).c_str(), [&] {
                index.UInt("offset", 24);
                index.UInt("len", 8);
            });
        });
    });
    return framed(std::string(8, '\0'), index);
}

const std::string good_save = R"({"player":{"name":"Al"}})";

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    write_file_flushed(file, bytes);
}

void make_world(const fs::path& world) {
    write(world / "mods.json", "[]");
    write(world / "a.sav", good_save);
}

// The first line of an outcome, shortened.
std::string shown(std::string text) {
    if (text.size() > 110) text = text.substr(0, 107) + "...";
    return text;
}

int read_case(const fs::path& world, const RelPath& file) {
    try {
        WorldStorage storage = open_world_storage(world);
        const std::string bytes = read_world_file(storage, file);
        fmt::print("    read {} bytes\n", bytes.size());
    } catch (const Error& e) {
        fmt::print("    {}\n", shown(e.full_text()));
    }
    return 0;
}

int open_case(const fs::path& world) {
    try {
        WorldStorage storage = open_world_storage(world);
        fmt::print("    opened: {} archived files\n", storage.index().size());
    } catch (const Error& e) {
        fmt::print("    {}\n", shown(e.full_text()));
    }
    return 0;
}

int precheck_case(const bench::GeneratedPair& pair) {
    try {
        run_precheck({pair.source_world, pair.source_save.text()}, {pair.target_world, pair.target_save.text()},
                     ContentOptions{true, true, true, true, false});
        fmt::print("    pre-check passed\n");
    } catch (const Error& e) {
        fmt::print("    {}\n", shown(e.full_text()));
    }
    return 0;
}

int scan_case(const fs::path& saves) {
    try {
        const ScanResult result = scan_save_folder(saves);
        fmt::print("    {} characters, {} errors; first: {}\n", result.characters.size(), result.errors.size(),
                   result.errors.empty() ? "-" : shown(result.errors.front()));
    } catch (const Error& e) {
        fmt::print("    {}\n", shown(e.full_text()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int worlds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const long cap_mib = argc > 2 ? std::max(64L, std::atol(argv[2])) : 8192;

    std::string pattern = (fs::temp_directory_path() / "corvane-hostile-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;
    const bench::GeneratedPair pair = bench::world_pair_layout(root / "pair");

    // Made in a child, so that this process stays small: every measured
    // child is forked from it.
    const bench::Measure made = bench::in_child([&] {
        try {
            const std::string eight = archive_of(undeclared_entries(8, 512 * MiB, ".map"));
            const std::string three = archive_of(undeclared_entries(3, 400 * MiB, ".map"));
            const std::string huge = huge_index_archive();
            make_world(root / "eight");
            write(root / "eight" / "pack.zzip", eight);
            make_world(root / "three");
            write(root / "three" / "pack.zzip", three);
            make_world(root / "huge");
            write(root / "huge" / "maps" / "big.zzip", huge);
            // Saves beside the entries, so that the scan reads the archive.
            auto with_save = [](std::vector<std::pair<std::string, std::string>> entries) {
                std::string frame(ZSTD_compressBound(good_save.size()), '\0');
                frame.resize(ZSTD_compress(frame.data(), frame.size(), good_save.data(), good_save.size(), 3));
                entries.insert(entries.begin(), {"a0.sav", frame});
                return entries;
            };
            const std::string eight_saves = archive_of(undeclared_entries(8, 512 * MiB, ".sav"));
            const std::string three_saves = archive_of(undeclared_entries(3, 400 * MiB, ".sav"));
            const std::string eight_beside = archive_of(with_save(undeclared_entries(8, 512 * MiB, ".map")));
            for (int w = 0; w < worlds; ++w) {
                const std::string name = fmt::format("w{:02}", w);
                make_world(root / "scan-eight" / name);
                write(root / "scan-eight" / name / "pack.zzip", eight_saves);
                make_world(root / "scan-three" / name);
                write(root / "scan-three" / name / "pack.zzip", three_saves);
                make_world(root / "scan-beside" / name);
                write(root / "scan-beside" / name / "pack.zzip", eight_beside);
                make_world(root / "scan-huge" / name);
                write(root / "scan-huge" / name / "maps" / "big.zzip", huge);
            }
            bench::WorldGenParams small;
            small.overmaps_per_side = 2;
            small.map_files = 400;
            small.npcs = 10;
            small.missions = 4;
            bench::generate_world_pair(root / "pair", small);
            write(pair.source_world / "maps" / "big.zzip", huge);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "making the worlds failed: %s\n", e.what());
            return 1;
        }
    });
    if (!made.ok) return 1;

    auto measure = [&](std::string_view label, const std::function<int()>& work) {
        fmt::print("{}\n", label);
        const bench::Measure m = bench::in_child([&] {
            rlimit limit{static_cast<rlim_t>(cap_mib) * MiB, static_cast<rlim_t>(cap_mib) * MiB};
            ::setrlimit(RLIMIT_AS, &limit);
            const int status = work();
            fmt::print("    decode budget: at most {:.1f} MiB charged at once\n",
                       static_cast<double>(process_decode_budget().peak()) / MiB);
            return status;
        });
        fmt::print("    {:8.1f} MiB peak, {:6.2f} s{}\n", bench::mib(m.peak_kib), m.seconds,
                   m.ok ? "" : fmt::format(" (FAILED under the {} MiB address-space cap)", cap_mib));
    };
    fmt::print("hostile archives, each case in a child process of its own (cap {} MiB):\n", cap_mib);
    measure("read a file of a world whose archive holds 8 x 512 MiB undeclared",
            [&] { return read_case(root / "eight", "e0.map"); });
    measure("read a file of a world whose archive holds 3 x 400 MiB undeclared",
            [&] { return read_case(root / "three", "e0.map"); });
    measure("open a world whose archive index names 1,000,000 entries", [&] { return open_case(root / "huge"); });
    measure("pre-check of a pair whose source holds that archive", [&] { return precheck_case(pair); });
    measure(fmt::format("scan {} worlds, each with saves of 8 x 512 MiB undeclared", worlds),
            [&] { return scan_case(root / "scan-eight"); });
    measure(fmt::format("scan {} worlds, each with saves of 3 x 400 MiB undeclared", worlds),
            [&] { return scan_case(root / "scan-three"); });
    measure(fmt::format("scan {} worlds, each with a save beside 8 x 512 MiB undeclared", worlds),
            [&] { return scan_case(root / "scan-beside"); });
    measure(fmt::format("scan {} worlds, each with an index of 1,000,000 entries", worlds),
            [&] { return scan_case(root / "scan-huge"); });

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
