// Generates a pair of large world saves of the game: a source world whose
// character carries missions and mission items, and a fresh target world.
//
//   make_world [--overmaps N] [--map-files N] [--npcs N] [--missions N]
//              [--loose] [--seed N] OUTPUT_FOLDER
//
// --overmaps is the number of overmaps per side of the square grid. Without
// options it writes the default large world. OUTPUT_FOLDER becomes a save
// folder holding the two world folders.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "world_gen.h"

namespace {

using corvane::bench::WorldFigures;

void usage() {
    std::fputs(
        "usage: make_world [--overmaps N] [--map-files N] [--npcs N] [--missions N] [--loose] [--seed N] "
        "OUTPUT_FOLDER\n",
        stderr);
}

bool read_number(const char* text, long long min, long long& out) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < min) return false;
    out = value;
    return true;
}

void print_world(const char* label, const std::filesystem::path& folder, const corvane::RelPath& save,
                 const WorldFigures& f) {
    fmt::print("{:<7} {}\n", label, folder.string());
    fmt::print("        save {}, {} overmaps, {} map files, {} NPCs, {} missions\n", save.text(), f.overmaps,
               f.map_files, f.npcs, f.missions);
    fmt::print("        {:.1f} MB of JSON, {} files, {:.1f} MB on disk\n", static_cast<double>(f.json_bytes) / 1e6,
               f.files, static_cast<double>(f.disk_bytes) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    corvane::bench::WorldGenParams params;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        long long value = 0;
        auto number = [&](long long min) {
            if (i + 1 >= argc || !read_number(argv[++i], min, value)) {
                usage();
                std::exit(2);
            }
            return static_cast<int>(value);
        };
        if (arg == "--overmaps") {
            params.overmaps_per_side = number(1);
        } else if (arg == "--map-files") {
            params.map_files = number(0);
        } else if (arg == "--npcs") {
            params.npcs = number(0);
        } else if (arg == "--missions") {
            params.missions = number(0);
        } else if (arg == "--seed") {
            params.seed = static_cast<std::uint64_t>(number(0));
        } else if (arg == "--loose") {
            params.archived = false;
        } else if (!arg.empty() && arg[0] != '-' && out.empty()) {
            out = arg;
        } else {
            usage();
            return 2;
        }
    }
    if (out.empty()) {
        usage();
        return 2;
    }

    try {
        const auto start = std::chrono::steady_clock::now();
        const auto pair = corvane::bench::generate_world_pair(out, params);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fmt::print("save folder {} ({} worlds, generated in {:.1f} s)\n", pair.save_folder.string(),
                   params.archived ? "archived" : "loose", seconds);
        print_world("source", pair.source_world, pair.source_save, pair.source);
        print_world("target", pair.target_world, pair.target_save, pair.target);
        fmt::print("total   {:.1f} MB on disk\n",
                   static_cast<double>(pair.source.disk_bytes + pair.target.disk_bytes) / 1e6);
    } catch (const std::exception& e) {
        fmt::print(stderr, "make_world: {}\n", e.what());
        return 1;
    }
    return 0;
}
