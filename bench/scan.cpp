// The save-folder scan on a save folder of many worlds: hard-linked copies
// (cp -al) of the generated source world (the default of make_world). The
// scan runs in a child process of its own, beside the floor measured in the
// same run: one thread reading, world by world, what the scan must read (each
// archive's 24-byte header and its index, and each character save whole),
// after listing the world's files. Each is measured a few times and the
// fastest run is kept. The scan's result is printed as a digest, so that two
// builds can be compared.
//
//     scan [worlds, default 50]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "core/error.h"
#include "core/json.h"
#include "platform/fs.h"
#include "storage/scan.h"
#include "storage/scan_records.h"
#include "child_process.h"
#include "floors.h"
#include "world_gen.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

using bench::Measure;

constexpr int runs = 3;

// Reads the bytes the scan needs from one world: the header and index of
// each archive, each character save whole. False on any fault.
bool read_world_floor(const fs::path& world, std::uint64_t& bytes) {
    std::string buffer;
    for (const auto& e : fs::recursive_directory_iterator(world)) {
        if (!e.is_regular_file()) continue;
        const bool archive = e.path().extension() == ".zzip";
        const bool save = e.path().extension() == ".sav" && e.path().parent_path() == world;
        if (!archive && !save) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        bool ok = true;
        if (save) {
            buffer.resize(static_cast<std::size_t>(size));
            ok = ::pread(fd, buffer.data(), buffer.size(), 0) == size;
        } else {
            char header[24];
            std::uint64_t footer = 0;
            ok = ::pread(fd, header, sizeof header, 0) == 24;
            std::memcpy(&footer, header + 8, 8);
            ok = ok && footer <= static_cast<std::uint64_t>(size);
            if (ok) {
                buffer.resize(static_cast<std::size_t>(footer));
                ok = ::pread(fd, buffer.data(), buffer.size(), size - static_cast<off_t>(footer)) ==
                     static_cast<ssize_t>(footer);
            }
        }
        ::close(fd);
        if (!ok) return false;
        bytes += buffer.size();
    }
    return true;
}

// The floor: every world of the save folder read so, the worlds shared out
// among `threads` threads.
int read_floor(const fs::path& saves, unsigned threads) {
    std::vector<fs::path> worlds;
    for (const auto& world : fs::directory_iterator(saves))
        if (world.is_directory() && fs::exists(world.path() / "mods.json")) worlds.push_back(world.path());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        std::uint64_t bytes = 0;
        for (std::size_t i; (i = next++) < worlds.size();)
            if (!read_world_floor(worlds[i], bytes)) failed = true;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    return failed || worlds.empty() ? 1 : 0;
}

// The scan of "saves" below the current folder (a relative path, so that the
// result is the same wherever the bench runs), its value written to `out`.
int scan_mode(const fs::path& root, const fs::path& out) {
    try {
        fs::current_path(root);
        write_file_flushed(out, to_compact(scan_result_to_json(scan_save_folder("saves"))));
        return 0;
    } catch (const Error& e) {
        std::fprintf(stderr, "scan failed: %s\n", e.full_text().c_str());
        return 1;
    }
}

Measure fastest(const std::function<Measure()>& run) {
    Measure best;
    for (int i = 0; i < runs; ++i) {
        const Measure m = run();
        if (!m.ok) return m;
        if (i == 0 || m.seconds < best.seconds) best = m;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "scan") return scan_mode(argv[2], argv[3]);
    const int worlds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;

    std::string pattern = (fs::temp_directory_path() / "corvane-scan-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;
    const fs::path generated = root / "generated";
    const fs::path saves = root / "saves";

    const Measure made = bench::in_child([&] {
        bench::generate_world_pair(generated, bench::WorldGenParams{});
        return 0;
    });
    if (!made.ok) return 1;
    const fs::path source = bench::world_pair_layout(generated).source_world;
    fs::create_directories(saves);
    for (int i = 0; i < worlds; ++i) {
        const fs::path copy = saves / fmt::format("world{:02}", i);
        if (!bench::in_shell(fmt::format("cp -al {} {}", bench::shell_quoted(source.string()),
                                         bench::shell_quoted(copy.string())))
                 .ok)
            return 1;
    }
    ::sync();
    read_floor(saves, 1);  // warms the page cache

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const fs::path result = root / "result.json";
    const Measure floor = fastest([&] { return bench::in_child([&] { return read_floor(saves, 1); }); });
    const Measure floor_parallel =
        fastest([&] { return bench::in_child([&] { return read_floor(saves, cores); }); });
    const Measure scan = fastest([&] { return bench::in_self({"scan", root.string(), result.string()}); });

    const std::string text = scan.ok ? read_file(result) : std::string();
    std::size_t characters = 0, errors = 0;
    if (scan.ok) {
        const Json value = parse_json(text);
        characters = member(value, "characters").as_array().size();
        errors = member(value, "errors").as_array().size();
    }
    fmt::print("save folder: {} hard-linked copies of the source world ({} archives each)\n", worlds,
               std::count_if(fs::recursive_directory_iterator(source), fs::recursive_directory_iterator(),
                             [](const fs::directory_entry& e) { return e.path().extension() == ".zzip"; }));
    fmt::print("fastest of {} runs each:\n", runs);
    bench::print_floor("floor: read headers, indexes, saves", floor);
    bench::print_floor(fmt::format("the same on {} threads", cores), floor_parallel);
    bench::print_beside("scan", scan, {{"the floor", floor}, {"the floor on every core", floor_parallel}});
    fmt::print("scan result: {} characters, {} errors, {} bytes, XXH64 {:016x}\n", characters, errors, text.size(),
               XXH64(text.data(), text.size(), 0));

    std::error_code ec;
    fs::remove_all(root, ec);
    return floor.ok && scan.ok ? 0 : 1;
}
