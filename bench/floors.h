#pragma once
// The floors that the benchmarks print their figures against, each measured
// in a child process of its own in the same run as the figures: what the
// machine needs to read the same files (sha256sum in one stream and on every
// core), to copy a world (cp -r) and to decode every archive with plain
// libzstd.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zstd.h>

#include "child_process.h"

namespace corvane::bench {

// The regular files below `folders`, in no particular order.
inline std::vector<std::filesystem::path> files_below(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::filesystem::path> files;
    for (const auto& folder : folders)
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

inline std::string quoted_list(const std::vector<std::filesystem::path>& folders) {
    std::string out;
    for (const auto& f : folders) out += " " + shell_quoted(f.string());
    return out;
}

// sha256sum over every file, one process after the other.
inline Measure sha256_one_stream(const std::vector<std::filesystem::path>& folders) {
    return in_shell("find" + quoted_list(folders) + " -type f -print0 | xargs -0 sha256sum > /dev/null");
}

// sha256sum over every file, on every core (xargs -P with the files in a few
// batches per core).
inline Measure sha256_parallel(const std::vector<std::filesystem::path>& folders) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t batch = std::max<std::size_t>(1, files_below(folders).size() / (4 * cores) + 1);
    return in_shell(fmt::format("find{} -type f -print0 | xargs -0 -P {} -n {} sha256sum > /dev/null",
                                quoted_list(folders), cores, batch));
}

// cp -r of `folder` to `copy`, which is removed afterwards.
inline Measure copy_folder(const std::filesystem::path& folder, const std::filesystem::path& copy) {
    Measure m = in_shell("cp -r " + shell_quoted(folder.string()) + " " + shell_quoted(copy.string()));
    std::filesystem::remove_all(copy);
    return m;
}

// The whole file, or none when it cannot be read.
inline std::optional<std::string> slurp(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// Decodes every entry of every archive below the worlds with plain libzstd,
// not with the project's reader: each archive read whole, its entries walked
// frame by frame from the header to the index (the index itself unread, no
// checksum checked), each decompressed once with its world's dictionary
// ("maps.dict" for archives below a "maps" folder, "overmaps.dict" below an
// "overmaps" folder), loaded once per world. Archives below a ".mm1" folder
// are skipped, as the storage skips them. On `threads` threads; fails (exit
// status 1) on any fault.
inline Measure zstd_decode(const std::vector<std::filesystem::path>& worlds, unsigned threads) {
    return in_child([&] {
        struct Job {
            std::filesystem::path archive;
            const ZSTD_DDict* dictionary;
        };
        struct DictFree {
            void operator()(ZSTD_DDict* d) const { ZSTD_freeDDict(d); }
        };
        std::vector<std::unique_ptr<ZSTD_DDict, DictFree>> dictionaries;
        std::vector<Job> jobs;
        for (const auto& world : worlds) {
            auto load = [&](const char* name) -> const ZSTD_DDict* {
                const std::optional<std::string> bytes = slurp(world / name);
                if (!bytes) return nullptr;
                dictionaries.emplace_back(ZSTD_createDDict(bytes->data(), bytes->size()));
                return dictionaries.back().get();
            };
            const ZSTD_DDict* maps = load("maps.dict");
            const ZSTD_DDict* overmaps = load("overmaps.dict");
            for (const auto& e : std::filesystem::recursive_directory_iterator(world)) {
                if (!e.is_regular_file() || e.path().extension() != ".zzip") continue;
                const std::string rel = e.path().lexically_relative(world).generic_string();
                if (rel.find(".mm1") != std::string::npos) continue;
                const ZSTD_DDict* dict = nullptr;
                for (const auto& part : e.path().lexically_relative(world)) {
                    if (part == "maps") {
                        dict = maps;
                        break;
                    }
                    if (part == "overmaps") dict = overmaps;
                }
                jobs.push_back(Job{e.path(), dict});
            }
        }
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&] {
            ZSTD_DCtx* dctx = ZSTD_createDCtx();
            std::string out;
            for (std::size_t i; (i = next++) < jobs.size();) {
                const std::optional<std::string> bytes = slurp(jobs[i].archive);
                if (!bytes || bytes->size() < 24) {
                    failed = true;
                    break;
                }
                std::uint64_t footer = 0;
                std::memcpy(&footer, bytes->data() + 8, 8);
                if (footer > bytes->size() - 24) {
                    failed = true;
                    break;
                }
                const char* p = bytes->data() + 24;
                const char* end = bytes->data() + bytes->size() - footer;
                while (p < end) {
                    std::uint32_t magic = 0, size = 0;
                    if (end - p >= 8) {
                        std::memcpy(&magic, p, 4);
                        std::memcpy(&size, p + 4, 4);
                    }
                    if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
                        p += 8 + std::size_t{size};
                        continue;
                    }
                    const std::size_t frame = ZSTD_findFrameCompressedSize(p, static_cast<std::size_t>(end - p));
                    const unsigned long long length = ZSTD_getFrameContentSize(p, frame);
                    if (ZSTD_isError(frame) || length == ZSTD_CONTENTSIZE_ERROR ||
                        length == ZSTD_CONTENTSIZE_UNKNOWN) {
                        failed = true;
                        break;
                    }
                    out.resize(static_cast<std::size_t>(length));
                    const std::size_t got = ZSTD_decompress_usingDDict(dctx, out.data(), out.size(), p, frame,
                                                                       jobs[i].dictionary);
                    if (ZSTD_isError(got) || got != length) {
                        failed = true;
                        break;
                    }
                    p += frame;
                }
            }
            ZSTD_freeDCtx(dctx);
        };
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
        for (std::thread& t : pool) t.join();
        return failed ? 1 : 0;
    });
}

// Every floor of a pair of worlds: sha256sum of both in one stream and on
// every core, cp -r of the target (to `scratch`), and the zstd decode of both
// on one thread and on every core. Printed as they are measured.
struct PairFloors {
    Measure sha_one, sha_parallel, copy, decode_one, decode_parallel;
};

inline PairFloors measure_pair_floors(const std::filesystem::path& source, const std::filesystem::path& target,
                                      const std::filesystem::path& scratch, bool print = true) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    PairFloors f;
    ::sync();
    // One untimed read first, so that every floor and figure finds the page cache warm.
    sha256_one_stream({source, target});
    f.sha_one = sha256_one_stream({source, target});
    f.sha_parallel = sha256_parallel({source, target});
    f.copy = copy_folder(target, scratch);
    ::sync();
    f.decode_one = zstd_decode({source, target}, 1);
    f.decode_parallel = zstd_decode({source, target}, cores);
    if (!print) return f;
    fmt::print("floors (same run; peak is the largest single process):\n");
    print_floor("sha256sum, one stream", f.sha_one);
    print_floor(fmt::format("sha256sum, xargs -P {}", cores), f.sha_parallel);
    print_floor("cp -r of the target", f.copy);
    print_floor("zstd decode (libzstd), 1 thread", f.decode_one);
    print_floor(fmt::format("zstd decode (libzstd), {} threads", cores), f.decode_parallel);
    return f;
}

// Of several measures of one thing, the one of the median wall time.
inline Measure median_of(std::vector<Measure> measures) {
    if (measures.empty()) return Measure{};
    std::sort(measures.begin(), measures.end(), [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
    return measures[measures.size() / 2];
}

// Two floors one after the other: times add up, the peak is the larger.
inline Measure plus(const Measure& a, const Measure& b) {
    return Measure{a.seconds + b.seconds, a.cpu_seconds + b.cpu_seconds, std::max(a.peak_kib, b.peak_kib),
                   a.ok && b.ok};
}

}  // namespace corvane::bench
