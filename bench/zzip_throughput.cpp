// Zzip throughput: generates map-file-like JSON, trains a zstd dictionary on
// it, writes archives and reads them back, and prints write, list and read
// throughput in MB/s of decoded content. For scale it times `sha256sum` over
// the same decoded files, stored loose in the same temporary folder.
#include "storage/zzip.h"

#include <fmt/format.h>
#include <zdict.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds every map file in memory before a clock starts, so generating content is not part of the
// printed throughput. `map_file_text` depends only on its number, and the dictionary samples use
// numbers apart from the archived ones. Each pass then writes, lists and reads in that order, as
// the later steps need the files of the first. The fastest time of each step across the passes is
// what gets divided into the decoded size.
constexpr int archive_count = 96;
constexpr int entries_per_archive = 128;
constexpr int repetitions = 3;

// One map file of the game's kind: four submaps, each with coordinates,
// terrain runs, furniture, items and a few other lists, varied by `n`.
std::string map_file_text(unsigned n) {
    // The seed comes from `n` alone, so a rerun of the same program gets the same text. For large
    // `n` the product wraps, which is well defined for unsigned numbers.
    std::minstd_rand rng(n * 7919 + 17);
    static const char* terrain[] = {"t_grass", "t_dirt", "t_floor", "t_wall_wood", "t_pavement",
                                    "t_shrub", "t_tree_young", "t_water_sh", "t_carpet_red",
                                    "t_door_c", "t_window", "t_sidewalk"};
    static const char* furniture[] = {"f_chair", "f_table", "f_bed", "f_dresser", "f_locker",
                                      "f_bookcase", "f_fridge", "f_oven"};
    static const char* items[] = {"rock", "stick", "can_beans", "bandages", "flashlight",
                                  "water_clean", "jeans", "tshirt", "hammer", "battery"};
    // The cast comes before the subtraction because `rng()` is unsigned: 10 - 360 would wrap to a
    // huge number instead of giving -350. The result lies between -360 and 359.
    const int bx = static_cast<int>(rng() % 720) - 360;
    const int by = static_cast<int>(rng() % 720) - 360;
    std::string s = "[";
    for (int sm = 0; sm < 4; ++sm) {
        if (sm) s += ',';
        // The four submaps form a 2 by 2 square from (bx, by): `sm` 0 to 3 adds (0,0), (1,0),
        // (0,1) and (1,1). Doubled braces are literal braces to fmt.
        s += fmt::format(R"({{"version":33,"coordinates":[{},{},{}],"turn_last_touched":{},)", bx + sm % 2,
                         by + sm / 2, static_cast<int>(rng() % 3) - 1, 5000000 + rng() % 100000);
        s += R"("temperature":0,"terrain":[)";
        // Runs of 1 to 24 cells are added until at least 144 are covered. The last run is not cut,
        // so 143 cells followed by a run of 24 end at 167.
        for (int cells = 0; cells < 144;) {
            int run = 1 + static_cast<int>(rng() % 24);
            if (cells) s += ',';
            // A single cell is written as a bare name, a longer run as a pair of name and length.
            if (run == 1) {
                s += fmt::format(R"("{}")", terrain[rng() % 12]);
            } else {
                s += fmt::format(R"(["{}",{}])", terrain[rng() % 12], run);
            }
            cells += run;
        }
        s += R"(],"radiation":[0,144],"furniture":[)";
        // `k` is drawn once, in the initialiser; drawing it in the condition would give a new
        // limit at every step.
        for (unsigned i = 0, k = rng() % 8; i < k; ++i) {
            s += fmt::format(R"({}[{},{},"{}"])", i ? "," : "", rng() % 12, rng() % 12, furniture[rng() % 8]);
        }
        s += R"(],"items":[)";
        for (unsigned i = 0, k = rng() % 10; i < k; ++i) {
            s += fmt::format(R"({}{},{},[{{"typeid":"{}","charges":{},"bday":{},"item_vars":{{"magazine":"{}"}}}}])",
                             i ? "," : "", rng() % 12, rng() % 12, items[rng() % 10], rng() % 100,
                             4000000 + rng() % 900000, rng() % 1000);
        }
        s += R"(],"traps":[],"fields":[)";
        for (unsigned i = 0, k = rng() % 3; i < k; ++i) {
            s += fmt::format(R"({}{},{},["fd_blood",1,{}])", i ? "," : "", rng() % 12, rng() % 12, rng() % 600);
        }
        s += R"(],"cosmetics":[],"spawns":[],"vehicles":[],"partial_constructions":[],"computers":[]})";
    }
    s += "]";
    return s;
}

std::string train_dictionary() {
    std::string samples;
    std::vector<std::size_t> sizes;
    // Sample numbers start at 1,000,000, far above the highest archived number, 96 * 128 - 1 =
    // 12287, so the dictionary is not trained on the very files it compresses.
    for (unsigned i = 0; i < 2000; ++i) {
        std::string t = map_file_text(1'000'000 + i);
        samples += t;
        sizes.push_back(t.size());
    }
    std::string dict(112 * 1024, '\0');
    // The trainer takes all samples as one buffer, cut up by the list of sizes, so both must be
    // filled in the same order. It returns the dictionary's length or an error code in the same
    // integer, hence the test before `n` is used as a size.
    std::size_t n = ZDICT_trainFromBuffer(dict.data(), dict.size(), samples.data(), sizes.data(),
                                          static_cast<unsigned>(sizes.size()));
    if (ZDICT_isError(n)) throw std::runtime_error(ZDICT_getErrorName(n));
    dict.resize(n);
    return dict;
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this check reports it too.
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
    // A file that cannot be opened yields no bytes here rather than an error.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    std::random_device rd;
    // The random suffix keeps runs at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / fmt::format("corvane-zzip-bench-{:08x}", rd());
    const fs::path archives_dir = root / "archives";
    const fs::path loose_dir = root / "loose";
    fs::create_directories(archives_dir);
    fs::create_directories(loose_dir);

    // The content: archive_count archives of entries_per_archive map files.
    std::vector<corvane::ZzipEntries> content(archive_count);
    std::uint64_t decoded = 0;
    for (int a = 0; a < archive_count; ++a) {
        for (int e = 0; e < entries_per_archive; ++e) {
            const unsigned n = static_cast<unsigned>(a * entries_per_archive + e);
            // Remainder and quotient by 97 together identify `n`, so names never collide: 200
            // gives 6.2.0.map, as 200 = 2 * 97 + 6.
            std::string name = fmt::format("{}.{}.0.map", n % 97, n / 97);
            std::string text = map_file_text(n);
            decoded += text.size();
            fs::create_directories(loose_dir / std::to_string(a));
            write_file(loose_dir / std::to_string(a) / name, text);
            // The moves come last, since the size and the loose copy need `name` and `text`
            // intact.
            content[a].emplace(std::move(name), std::move(text));
        }
    }

    auto t = Clock::now();
    const std::string dict = train_dictionary();
    const double train_seconds = seconds_since(t);

    // The start values are larger than any real time, so the first pass replaces them.
    double write_best = 1e30, list_best = 1e30, read_best = 1e30, sha_best = 1e30;
    std::uint64_t compressed = 0;
    for (int rep = 0; rep < repetitions; ++rep) {
        // Reset in each pass; otherwise three passes would triple the archive size and cut the
        // printed ratio to a third.
        compressed = 0;
        t = Clock::now();
        for (int a = 0; a < archive_count; ++a) {
            std::string bytes = corvane::write_zzip_archive(content[a], dict);
            compressed += bytes.size();
            write_file(archives_dir / fmt::format("{}.zzip", a), bytes);
        }
        write_best = std::min(write_best, seconds_since(t));

        t = Clock::now();
        std::size_t listed = 0;
        for (int a = 0; a < archive_count; ++a) {
            listed += corvane::list_zzip_entries(archives_dir / fmt::format("{}.zzip", a)).size();
        }
        list_best = std::min(list_best, seconds_since(t));
        // Checked after the clock is read, so the test is not timed.
        if (listed != static_cast<std::size_t>(archive_count) * entries_per_archive) {
            fmt::print(stderr, "listing found {} entries\n", listed);
            return 1;
        }

        t = Clock::now();
        bool same = true;
        for (int a = 0; a < archive_count; ++a) {
            corvane::ZzipEntries got =
                corvane::read_zzip_archive(read_file(archives_dir / fmt::format("{}.zzip", a)), dict);
            same = same && got.size() == content[a].size();
            // Comparing full contents costs time inside the measured span, so only the first pass
            // does it. Later passes compare counts alone, and the minimum can come from one of
            // them.
            if (rep == 0) same = same && got == content[a];
        }
        read_best = std::min(read_best, seconds_since(t));
        if (!same) {
            fmt::print(stderr, "read back differs from what was written\n");
            return 1;
        }

        // Null-separated names pass through `xargs` unsplit, and the discarded output keeps
        // terminal speed out of the time. The measured span includes starting the shell and its
        // commands.
        const std::string cmd = fmt::format(
            "cd '{}' && find . -type f -print0 | xargs -0 sha256sum > /dev/null", loose_dir.string());
        t = Clock::now();
        if (std::system(cmd.c_str()) != 0) {
            fmt::print(stderr, "sha256sum failed\n");
            return 1;
        }
        sha_best = std::min(sha_best, seconds_since(t));
    }

    const double mb = static_cast<double>(decoded) / 1e6;
    fmt::print("zzip throughput: {} archives x {} map files, {:.1f} MB decoded, {:.1f} MB in archives "
               "(ratio {:.1f}), dictionary {} KB trained in {:.2f} s; best of {} runs\n\n",
               archive_count, entries_per_archive, mb, static_cast<double>(compressed) / 1e6,
               static_cast<double>(decoded) / static_cast<double>(compressed), dict.size() / 1024,
               train_seconds, repetitions);
    fmt::print("| {:<44} | {:>10} | {:>10} |\n", "operation (MB = decoded content)", "seconds", "MB/s");
    // 46 and 12 are the cell widths 44 and 10 plus a space on either side. A colon after eleven
    // dashes makes a right-aligned Markdown column.
    fmt::print("|{:-<46}|{:->12}|{:->12}|\n", "", ":", ":");
    // Every row divides the same decoded size by its time, so rows compare directly even where far
    // fewer bytes reach the disk.
    auto row = [&](const char* what, double s) {
        fmt::print("| {:<44} | {:>10.3f} | {:>10.1f} |\n", what, s, mb / s);
    };
    row("write archives (compress + write files)", write_best);
    row("list archives (header + index only)", list_best);
    row("read archives (read files + decompress)", read_best);
    row("sha256sum over the same decoded files", sha_best);

    // With an error code, a failed removal does not throw once the results are printed.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
