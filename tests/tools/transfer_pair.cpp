// Drives a pre-check and a transfer on a small generated world pair, as the
// window would, for scripts that run it many times in a row (under Wine's
// heap checking, scripts/heap-loop-windows.sh).
//
//   transfer_pair generate SAVE_FOLDER   writes the pair into SAVE_FOLDER
//   transfer_pair run SAVE_FOLDER STATE  pre-checks and transfers the pair,
//                                        STATE holding the tool's records
//
// Exit code 0 on success; 1, with the error on stderr, on a failure.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/path_text.h"
#include "transfer/precheck.h"
#include "transfer/transfer_runner.h"
#include "world_gen.h"

namespace {

using namespace corvane;

struct NullReporter : ProgressReporter {
    void send_progress(std::string_view) override {}
};

bench::WorldGenParams small_pair() {
    bench::WorldGenParams params;
    params.overmaps_per_side = 1;
    params.map_files = 30;
    params.npcs = 14;
    params.missions = 4;
    params.seed = 3;
    return params;
}

int run(const std::filesystem::path& saves, const std::filesystem::path& state) {
    const bench::GeneratedPair pair = bench::world_pair_layout(saves);
    const ContentOptions options{true, true, true, true, false};
    const PrecheckReport report = run_precheck({pair.source_world, pair.source_save.text()},
                                               {pair.target_world, pair.target_save.text()}, options);
    NullReporter reporter;
    run_transfer(split_precheck_report(report).first, state, reporter);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "generate" && argc == 3) {
            bench::generate_world_pair(path_from_utf8(argv[2]), small_pair());
            return 0;
        }
        if (mode == "run" && argc == 4) return run(path_from_utf8(argv[2]), path_from_utf8(argv[3]));
    } catch (const Error& e) {
        std::fprintf(stderr, "%s failed: %s\n", argv[1], e.full_text().c_str());
        return 1;
    }
    std::fputs("usage: transfer_pair generate SAVE_FOLDER | run SAVE_FOLDER STATE\n", stderr);
    return 2;
}
