// Pre-check and transfer on the generated large world pair (the default of
// make_world, or that grown `factor` times): wall time, CPU time and peak
// memory of each, measured in a child process of its own, beside the floors
// measured in the same run on the same files (floors.h): sha256sum over every
// file of both worlds in one stream and on every core, cp -r of the target
// world, and a plain libzstd decode of every archive of both worlds. The
// transfer's floors add the cp -r to each.
//
//     transfer [factor, default 1] [rounds, default 3]
#include <unistd.h>

#include <cctype>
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
#include "platform/fs.h"
#include "transfer/precheck.h"
#include "transfer/transfer_runner.h"
#include "child_process.h"
#include "floors.h"
#include "world_gen.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

using bench::in_child;
using bench::Measure;

std::uint64_t folder_bytes(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

struct NullReporter : ProgressReporter {
    void send_progress(std::string_view) override {}
};

const ContentOptions options{true, true, true, true, false};

struct Layout {
    fs::path root;
    fs::path saves = root / "game" / "save";
    bench::GeneratedPair pair = bench::world_pair_layout(saves);
    fs::path state = root / "state";
    fs::path fingerprints = root / "fingerprints.txt";
    CharacterRef source_ref() const { return {pair.source_world, pair.source_save.text()}; }
    CharacterRef target_ref() const { return {pair.target_world, pair.target_save.text()}; }
};

// The two measured operations, each run as a fresh process of this program so
// that its peak memory is its own.
int run_mode(std::string_view mode, const Layout& layout) {
    try {
        if (mode == "precheck") {
            const PrecheckReport report = run_precheck(layout.source_ref(), layout.target_ref(), options);
            write_file_flushed(layout.fingerprints, report.source_fingerprint + report.target_fingerprint);
            return 0;
        }
        if (mode == "transfer") {
            const std::string text = read_file(layout.fingerprints);
            if (text.size() != 128) return 1;
            const PrecheckedTransfer prechecked{layout.source_ref(), layout.target_ref(), text.substr(0, 64),
                                                text.substr(64), options};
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
    return bench::in_self({std::string(mode), layout.root.string()});
}

void generate_worlds(const Layout& layout, int factor) {
    bench::generate_world_pair(layout.saves, bench::scaled_world(bench::WorldGenParams{}, factor));
}

}  // namespace

int main(int argc, char** argv) {
    // Single steps, for profiling: "generate <root> <factor>", "precheck <root>", "transfer <root>".
    if (argc == 4 && std::string_view(argv[1]) == "generate") {
        generate_worlds(Layout{argv[2]}, std::atoi(argv[3]));
        return 0;
    }
    if (argc == 3 && !std::isdigit(static_cast<unsigned char>(argv[1][0]))) return run_mode(argv[1], Layout{argv[2]});

    const int factor = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const Layout layout{pattern};

    // Generated in a child, so that this process stays small: every measured
    // process is forked from it and starts with its memory.
    const Measure generated = in_child([&] {
        generate_worlds(layout, factor);
        return 0;
    });
    if (!generated.ok) return 1;
    const std::uint64_t source_bytes = folder_bytes(layout.pair.source_world),
                        target_bytes = folder_bytes(layout.pair.target_world);
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(layout.saves)) files += e.is_regular_file();
    fmt::print("{}x the default pair: source {:.1f} MB, target {:.1f} MB, {} files (warm page cache)\n", factor,
               source_bytes / 1e6, target_bytes / 1e6, files);

    // Rounds of floors, pre-check and transfer one after the other, each
    // transfer on a fresh copy of the generated pair; the figures shown are
    // the medians, so that one slow moment of a shared machine does not
    // decide a ratio.
    const fs::path pristine = layout.root / "pristine";
    fs::copy(layout.saves, pristine, fs::copy_options::recursive);
    std::vector<bench::PairFloors> floors;
    std::vector<Measure> prechecks, transfers;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        if (round > 0) {
            for (const auto& e : fs::directory_iterator(layout.root))
                if (e.path() != pristine) fs::remove_all(e.path());
            fs::create_directories(layout.saves.parent_path());
            fs::copy(pristine, layout.saves, fs::copy_options::recursive);
        }
        floors.push_back(bench::measure_pair_floors(layout.pair.source_world, layout.pair.target_world,
                                                    layout.root / "copy", round == rounds - 1));
        prechecks.push_back(self("precheck", layout));
        transfers.push_back(prechecks.back().ok ? self("transfer", layout) : Measure{});
        ok = ok && prechecks.back().ok && transfers.back().ok;
        fmt::print("round {}: sha256sum one stream {:.2f} s, pre-check {:.2f} s ({:.2f} x), transfer {:.2f} s ({:.2f} x)\n",
                   round + 1, floors.back().sha_one.seconds, prechecks.back().seconds,
                   prechecks.back().seconds / floors.back().sha_one.seconds, transfers.back().seconds,
                   transfers.back().seconds / (floors.back().sha_one.seconds + floors.back().copy.seconds));
    }
    auto median_floor = [&](Measure bench::PairFloors::*which) {
        std::vector<Measure> all;
        for (const auto& f : floors) all.push_back(f.*which);
        return bench::median_of(all);
    };
    const bench::PairFloors f{median_floor(&bench::PairFloors::sha_one), median_floor(&bench::PairFloors::sha_parallel),
                              median_floor(&bench::PairFloors::copy), median_floor(&bench::PairFloors::decode_one),
                              median_floor(&bench::PairFloors::decode_parallel)};
    const Measure precheck = bench::median_of(prechecks);
    const Measure transfer = bench::median_of(transfers);

    fmt::print("measured (medians of {} rounds; the floors above are the last round's):\n", rounds);
    bench::print_beside("pre-check", precheck,
                        {{"sha256sum, one stream", f.sha_one},
                         {"sha256sum, every core", f.sha_parallel},
                         {"zstd decode, 1 thread", f.decode_one},
                         {"zstd decode, every core", f.decode_parallel}});
    bench::print_beside("transfer", transfer,
                        {{"sha256sum one stream + cp -r", bench::plus(f.sha_one, f.copy)},
                         {"sha256sum every core + cp -r", bench::plus(f.sha_parallel, f.copy)},
                         {"zstd decode every core + cp -r", bench::plus(f.decode_parallel, f.copy)}});

    std::error_code ec;
    fs::remove_all(layout.root, ec);
    return ok ? 0 : 1;
}
