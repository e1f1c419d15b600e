// Pre-check and transfer on the generated large world pair (the default of
// make_world, or that grown `factor` times): wall time, CPU time and peak
// memory of each, measured in a child process of its own, beside the floors
// measured in the same run on the same files (floors.h): sha256sum over every
// file of both worlds in one stream and on every core, cp -r of the target
// world, and a plain libzstd decode of every archive of both worlds. The
// transfer's floors add the cp -r to each.
//
//     transfer [factor, default 1]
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
    if (argc == 3) return run_mode(argv[1], Layout{argv[2]});

    const int factor = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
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

    const bench::PairFloors f =
        bench::measure_pair_floors(layout.pair.source_world, layout.pair.target_world, layout.root / "copy");
    const Measure precheck = self("precheck", layout);
    const Measure transfer = precheck.ok ? self("transfer", layout) : Measure{};

    fmt::print("measured:\n");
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
    return precheck.ok && transfer.ok ? 0 : 1;
}
