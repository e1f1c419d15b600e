// Pre-check and transfer on two large generated worlds: wall time and peak
// memory of each, measured in a child process of its own, beside the floor
// measured in the same run on the same files (sha256sum over every file of
// both worlds, and that plus "cp -r" of the target world).
//
//     transfer [megabytes of map archives per world, default 200]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/json.h"
#include "migration/coords.h"
#include "storage/world_tree.h"
#include "storage/zzip.h"
#include "transfer/precheck.h"
#include "transfer/transfer_runner.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// xorshift64: cheap, reproducible pseudo-random numbers.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n)); }
    std::string letters(std::size_t n) {
        std::string s(n, 'a');
        for (char& c : s) c = static_cast<char>('a' + next() % 26);
        return s;
    }
};

constexpr const char* kTerrains[] = {"t_grass", "t_dirt", "t_floor", "t_rock", "t_wall", "t_shrub", "t_tree"};
constexpr const char* kItems[] = {"rock", "stick", "can_beans", "water_clean", "nail", "plank", "rag", "battery"};
constexpr const char* kOvermapTerrains[] = {"field", "forest", "forest_thick", "road_ns", "road_ew", "house_north",
                                            "river_center", "swamp"};
constexpr std::int64_t kLevels = 21;  // z from -10 to 10

Json point(std::int64_t x, std::int64_t y, std::int64_t z) { return JsonArray{x, y, z}; }

Json character(std::int64_t id, std::string_view name, std::int64_t sx, std::int64_t sy) {
    return JsonObject{
        {"id", id},
        {"name", name},
        {"location", point(sx, sy, 0)},
        {"activity", JsonObject{{"type", "ACT_NULL"}}},
        {"backlog", JsonArray{}},
        {"omt_path", JsonArray{}},
        {"in_vehicle", false},
        {"inv", JsonArray{}},
        {"worn", JsonArray{}},
    };
}

Json character_save(std::int64_t id, std::string_view name, std::int64_t sx, std::int64_t sy, Random& random,
                    std::int64_t& next_uid) {
    Json player = character(id, name, sx, sy);
    auto& p = player.as_object();
    p["active_missions"] = JsonArray{};
    p["completed_missions"] = JsonArray{};
    p["failed_missions"] = JsonArray{};
    p["active_mission"] = -1;
    p["followers"] = JsonArray{};
    p["camps"] = JsonArray{};
    JsonArray inv;
    for (int i = 0; i < 200; ++i)
        inv.push_back(JsonObject{{"typeid", kItems[random.below(std::size(kItems))]}, {"uid", next_uid++}});
    p["inv"] = std::move(inv);

    const std::int64_t submap_x = floor_div(sx, kSquaresPerSubmap), submap_y = floor_div(sy, kSquaresPerSubmap);
    constexpr std::int64_t per_overmap = kTilesPerOvermap * kSubmapsPerOvermapTile;
    return JsonObject{
        {"savegame_loading_version", 39},
        {"turn", 1000},
        {"calendar_start", 0},
        {"game_start", 0},
        {"initial_season", "SPRING"},
        {"kill_tracker", JsonObject{}},
        {"stats_tracker", JsonObject{}},
        {"achievements_tracker", JsonObject{}},
        {"om_x", floor_div(submap_x, per_overmap)},
        {"om_y", floor_div(submap_y, per_overmap)},
        {"levx", floor_mod(submap_x, per_overmap)},
        {"levy", floor_mod(submap_y, per_overmap)},
        {"levz", 0},
        {"active_monsters", JsonArray{}},
        {"player", std::move(player)},
    };
}

// One overmap: every level as runs of terrain, and some NPCs at its corner.
Json overmap(Random& random, std::int64_t npc_id, std::int64_t count) {
    JsonArray layers;
    for (std::int64_t level = 0; level < kLevels; ++level) {
        JsonArray runs;
        std::int64_t left = static_cast<std::int64_t>(kOvermapLayerTiles);
        while (left > 0) {
            const std::int64_t n = std::min<std::int64_t>(left, 1 + random.below(40));
            runs.push_back(JsonArray{kOvermapTerrains[random.below(std::size(kOvermapTerrains))], n});
            left -= n;
        }
        layers.push_back(std::move(runs));
    }
    JsonArray npcs;
    for (std::int64_t i = 0; i < count; ++i) {
        npcs.push_back(character(npc_id + i, "Nomad", 24 + random.below(96), 24 + random.below(96)));
    }
    return JsonObject{{"layers", std::move(layers)}, {"npcs", std::move(npcs)}, {"camps", JsonArray{}},
                      {"horde_map", JsonArray{}},    {"map_data", JsonArray{}}};
}

// The map file of tile (x, y, z): its 2 x 2 submaps with varied terrain,
// items and now and then a vehicle.
Json map_file(std::int64_t x, std::int64_t y, std::int64_t z, Random& random, std::int64_t& next_uid) {
    JsonArray submaps;
    for (std::int64_t j = 0; j < kSubmapsPerOvermapTile; ++j) {
        for (std::int64_t i = 0; i < kSubmapsPerOvermapTile; ++i) {
            JsonArray terrain;
            for (std::int64_t left = kSubmapSquares; left > 0;) {
                const std::int64_t n = std::min<std::int64_t>(left, 1 + random.below(24));
                terrain.push_back(JsonArray{kTerrains[random.below(std::size(kTerrains))], n});
                left -= n;
            }
            JsonArray items;
            for (std::int64_t k = random.below(24); k > 0; --k) {
                items.push_back(JsonObject{{"typeid", kItems[random.below(std::size(kItems))]},
                                           {"uid", next_uid++},
                                           {"charges", random.below(100)},
                                           {"note", random.letters(40)}});
            }
            JsonArray vehicles;
            if (random.below(40) == 0) {
                vehicles.push_back(JsonObject{{"uid", next_uid++},
                                              {"name", "car"},
                                              {"parts", JsonArray{JsonObject{{"id", "frame"}}}}});
            }
            submaps.push_back(JsonObject{
                {"version", 39},
                {"coordinates", point(x * kSubmapsPerOvermapTile + i, y * kSubmapsPerOvermapTile + j, z)},
                {"turn_last_touched", 0},
                {"temperature", 0},
                {"terrain", std::move(terrain)},
                {"items", std::move(items)},
                {"vehicles", std::move(vehicles)},
                {"spawns", JsonArray{}},
            });
        }
    }
    return submaps;
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// A world of one character at map square (sx, sy) in overmap (0, 0), the four
// overmaps (0..1, 0..1) and map archives of about `archive_bytes`, filled
// segment by segment from tile (0, 0).
void generate_world(const fs::path& world, std::string_view save, std::int64_t id, std::int64_t sx,
                    std::int64_t sy, std::uint64_t archive_bytes, std::uint64_t seed) {
    Random random{seed};
    std::int64_t next_uid = 1;
    write_file(world / "mods.json", R"(["dda"])");
    write_file(world / save, to_compact(character_save(id, "Player", sx, sy, random, next_uid)));
    for (std::int64_t oy = 0; oy < 2; ++oy) {
        for (std::int64_t ox = 0; ox < 2; ++ox) {
            const std::string name = overmap_file_name(ox, oy).text();
            const ZzipEntries entries{{name, to_compact(overmap(random, 1000 + 100 * (2 * oy + ox), 40))}};
            write_file(world / "overmaps" / (name + ".zzip"), write_zzip_archive(entries, {}));
        }
    }
    // Segments in rows of eight, each 32 x 32 tiles at level 0 and a few
    // tiles below and above.
    std::uint64_t written = 0;
    for (std::int64_t segment = 0; written < archive_bytes; ++segment) {
        const std::int64_t x0 = (segment % 8) * kTilesPerMapSegment, y0 = (segment / 8) * kTilesPerMapSegment;
        std::map<std::string, ZzipEntries> archives;
        for (std::int64_t y = y0; y < y0 + kTilesPerMapSegment; ++y) {
            for (std::int64_t x = x0; x < x0 + kTilesPerMapSegment; ++x) {
                for (std::int64_t z : {-1, 0, 1}) {
                    if (z != 0 && random.below(8) != 0) continue;
                    const RelPath path = map_file_path(x, y, z);
                    const auto& parts = path.components();
                    archives[parts[1]][parts[2]] = to_compact(map_file(x, y, z, random, next_uid));
                }
            }
        }
        for (const auto& [name, entries] : archives) {
            const std::string bytes = write_zzip_archive(entries, {});
            write_file(world / "maps" / (name + ".zzip"), bytes);
            written += bytes.size();
        }
    }
    write_file(world / "master.gsav", to_compact(JsonObject{{"next_mission_id", 1},
                                                            {"next_npc_id", 5000},
                                                            {"next_item_uid", next_uid},
                                                            {"next_monster_uid", 1},
                                                            {"next_vehicle_uid", next_uid},
                                                            {"active_missions", JsonArray{}},
                                                            {"factions", JsonArray{}}}));
}

struct Measure {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

// Runs `work` in a child process; its wall time and its own peak memory
// (with that of any process it waited for).
Measure in_child(const std::function<int()>& work) {
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return m;
    if (pid == 0) ::_exit(work());
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peak_kib = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

Measure command(const std::string& line) {
    return in_child([&] {
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
}

std::uint64_t folder_bytes(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

struct NullReporter : ProgressReporter {
    void send_progress(std::string_view) override {}
};

const ContentOptions kOptions{true, true, true, true, false};

struct Layout {
    fs::path root;
    fs::path saves = root / "game" / "save";
    fs::path source = saves / "source";
    fs::path target = saves / "target";
    fs::path state = root / "state";
    fs::path fingerprints = root / "fingerprints.txt";
    CharacterRef source_ref() const { return {source, "alice.sav"}; }
    CharacterRef target_ref() const { return {target, "bob.sav"}; }
};

// The two measured operations, each run as a fresh process of this program so
// that its peak memory is its own.
int run_mode(std::string_view mode, const Layout& layout) {
    try {
        if (mode == "precheck") {
            const PrecheckReport report = run_precheck(layout.source_ref(), layout.target_ref(), kOptions);
            write_file(layout.fingerprints, report.source_fingerprint + report.target_fingerprint);
            return 0;
        }
        if (mode == "transfer") {
            std::FILE* f = std::fopen(layout.fingerprints.c_str(), "rb");
            std::string text(128, '\0');
            if (f == nullptr || std::fread(text.data(), 1, text.size(), f) != text.size()) return 1;
            std::fclose(f);
            const PrecheckedTransfer prechecked{layout.source_ref(), layout.target_ref(), text.substr(0, 64),
                                                text.substr(64), kOptions};
            NullReporter reporter;
            run_transfer(prechecked, layout.state, reporter);
            return 0;
        }
    } catch (const Error& e) {
        std::fprintf(stderr, "%s failed: %s\n", std::string(mode).c_str(), e.full_text().c_str());
        return 1;
    }
    return 2;
}

Measure self(std::string_view mode, const Layout& layout) {
    const std::string m(mode), root = layout.root.string();
    return in_child([&] {
        ::execl("/proc/self/exe", "transfer", m.c_str(), root.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
}


void generate_worlds(const Layout& layout, std::uint64_t megabytes) {
    generate_world(layout.source, "alice.sav", 3, 60, 60, megabytes * 1000 * 1000, 0x9E3779B97F4A7C15ull);
    generate_world(layout.target, "bob.sav", 7, 300, 420, megabytes * 1000 * 1000, 0xD1B54A32D192ED03ull);
}

}  // namespace

int main(int argc, char** argv) {
    // Single steps, for profiling: "generate <root> <megabytes>", "precheck <root>", "transfer <root>".
    if (argc == 4 && std::string_view(argv[1]) == "generate") {
        generate_worlds(Layout{argv[2]}, std::strtoull(argv[3], nullptr, 10));
        return 0;
    }
    if (argc == 3) return run_mode(argv[1], Layout{argv[2]});

    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const Layout layout{pattern};

    // Generated in a child, so that this process stays small: every measured
    // process is forked from it and starts with its memory.
    const Measure generated = in_child([&] {
        generate_worlds(layout, megabytes);
        return 0;
    });
    if (!generated.ok) return 1;
    const std::uint64_t source_bytes = folder_bytes(layout.source), target_bytes = folder_bytes(layout.target);
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(layout.saves)) files += e.is_regular_file();
    ::sync();

    const Measure hash_floor =
        command(fmt::format("find '{}' -type f -print0 | xargs -0 sha256sum > /dev/null", layout.saves.string()));
    const Measure copy_floor =
        command(fmt::format("cp -r '{}' '{}'", layout.target.string(), (layout.root / "copy").string()));
    fs::remove_all(layout.root / "copy");
    ::sync();

    const Measure precheck = self("precheck", layout);
    const Measure transfer = precheck.ok ? self("transfer", layout) : Measure{};

    const double hash_copy = hash_floor.seconds + copy_floor.seconds;
    const long floor_peak = std::max(hash_floor.peak_kib, copy_floor.peak_kib);
    std::printf("worlds: source %.1f MB, target %.1f MB, %zu files (warm page cache)\n", source_bytes / 1e6,
                target_bytes / 1e6, files);
    std::printf("floor: sha256sum over both worlds %.2f s (peak %ld KiB); cp -r of the target %.2f s (peak %ld KiB)\n",
                hash_floor.seconds, hash_floor.peak_kib, copy_floor.seconds, copy_floor.peak_kib);
    std::printf("pre-check: %.2f s = %.2f x the sha256sum floor; peak %ld KiB = %.1f x its peak%s\n",
                precheck.seconds, precheck.seconds / hash_floor.seconds, precheck.peak_kib,
                static_cast<double>(precheck.peak_kib) / hash_floor.peak_kib, precheck.ok ? "" : " (FAILED)");
    std::printf("transfer:  %.2f s = %.2f x the sha256sum + cp -r floor; peak %ld KiB = %.1f x its peak%s\n",
                transfer.seconds, transfer.seconds / hash_copy, transfer.peak_kib,
                static_cast<double>(transfer.peak_kib) / floor_peak, transfer.ok ? "" : " (FAILED)");

    std::error_code ec;
    fs::remove_all(layout.root, ec);
    return precheck.ok && transfer.ok ? 0 : 1;
}
