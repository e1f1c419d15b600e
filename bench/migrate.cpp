// migrate_character on generated worlds of three sizes (1x, 4x and 16x a base
// world: the overmap grid and every count grow together), with all switches on
// and with all off. Each migration runs in a child process of its own and
// reports its wall time, CPU time, peak resident memory, and the JSON text the
// two storages held when it ended (decoded archive entries and written
// files), beside the floors of each size measured in the same run on the same
// files (floors.h): sha256sum of both worlds in one stream and on every core,
// and a plain libzstd decode of every archive of both worlds.
//
//     migrate [--loose]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/error.h"
#include "migration/migrate.h"
#include "storage/world_storage.h"
#include "child_process.h"
#include "floors.h"
#include "world_gen.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

using bench::in_child;
using bench::Measure;

// The base world: 2 x 2 overmaps; 4x doubles the side, 16x quadruples it.
bench::WorldGenParams base_world(bool archived) {
    bench::WorldGenParams p;
    p.overmaps_per_side = 2;
    p.map_files = 2500;
    p.npcs = 20;
    p.missions = 10;
    p.archived = archived;
    return p;
}

struct Held {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

// The text a storage keeps in memory: written files and the decoded entries
// of every archive it has opened.
Held held(const WorldStorage& storage) {
    Held h;
    for (const auto& [path, text] : storage.overlay()) {
        h.bytes += text.size();
        ++h.files;
    }
    for (const auto& [path, archive] : storage.archives()) {
        if (!archive.entries) continue;
        for (const auto& [name, text] : *archive.entries) {
            h.bytes += text.size();
            ++h.files;
        }
    }
    return h;
}

// Opens both worlds, migrates, and prints what the migration did.
int migrate_once(const bench::GeneratedPair& pair, const ContentOptions& options) {
    try {
        const WorldStorage source = open_world_storage(pair.source_world);
        WorldStorage target = open_world_storage(pair.target_world);
        const MigrationReport report =
            migrate_character(source, target, pair.source_save, pair.target_save, options);
        const Held in_source = held(source), in_target = held(target);
        fmt::print("    held {:.1f} MB of JSON from the source ({} files), {:.1f} MB in the target ({} files)\n",
                   static_cast<double>(in_source.bytes) / 1e6, in_source.files,
                   static_cast<double>(in_target.bytes) / 1e6, in_target.files);
        fmt::print("    moved maps {}, vehicles {}, NPCs {}, monsters {}, missions {}\n", report.maps,
                   report.vehicles, report.npcs, report.monsters, report.missions);
        return 0;
    } catch (const Error& e) {
        fmt::print(stderr, "migration failed: {}\n", e.full_text());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool archived = !(argc > 1 && std::string_view(argv[1]) == "--loose");
    std::string pattern = (fs::temp_directory_path() / "corvane-migrate-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;

    bool all_ok = true;
    std::map<std::pair<int, bool>, Measure> measured;  // by factor and switches
    for (const int factor : {1, 4, 16}) {
        const bench::WorldGenParams params = bench::scaled_world(base_world(archived), factor);
        const fs::path out = root / fmt::format("x{}", factor);
        // Generated in a child, so that every measured child starts small.
        const Measure generated = in_child([&] {
            bench::generate_world_pair(out, params);
            return 0;
        });
        if (!generated.ok) return 1;
        const bench::GeneratedPair pair = bench::world_pair_layout(out);
        std::uint64_t disk = 0;
        for (const auto& e : fs::recursive_directory_iterator(pair.source_world))
            if (e.is_regular_file()) disk += e.file_size();
        fmt::print("{:>2}x: {} x {} overmaps, {} map files, {} NPCs, {} missions; source {:.1f} MB on disk ({})\n",
                   factor, params.overmaps_per_side, params.overmaps_per_side, params.map_files, params.npcs,
                   params.missions, static_cast<double>(disk) / 1e6, archived ? "archived" : "loose");
        const bench::PairFloors f = bench::measure_pair_floors(pair.source_world, pair.target_world, out / "copy");
        for (const bool on : {true, false}) {
            const ContentOptions options{on, on, on, on, on};
            fmt::print("  all switches {}\n", on ? "on" : "off");
            const Measure m = in_child([&] { return migrate_once(pair, options); });
            bench::print_beside(fmt::format("migrate, {}x, switches {}", factor, on ? "on" : "off"), m,
                                {{"sha256sum, one stream", f.sha_one},
                                 {"sha256sum, every core", f.sha_parallel},
                                 {"zstd decode, 1 thread", f.decode_one},
                                 {"zstd decode, every core", f.decode_parallel}});
            all_ok = all_ok && m.ok;
            measured[{factor, on}] = m;
        }
        fs::remove_all(out);
    }
    // How the figures grow with the world (16x the world should cost at most about 16x).
    for (const bool on : {true, false}) {
        const Measure& small = measured[{1, on}];
        const Measure& large = measured[{16, on}];
        if (!small.ok || !large.ok) continue;
        fmt::print("16x / 1x, switches {}: wall {:.1f} x, cpu {:.1f} x, peak {:.1f} x\n", on ? "on" : "off",
                   large.seconds / small.seconds, large.cpu_seconds / small.cpu_seconds,
                   static_cast<double>(large.peak_kib) / static_cast<double>(small.peak_kib));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return all_ok ? 0 : 1;
}
