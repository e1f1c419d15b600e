// Writes the default fixture worlds "source" and "target" into a save folder,
// for the window test. Given a recovery-records folder as well, it then runs
// a transfer of the source character into the target world and kills itself
// between the commit's two renames, as a crash would: the target world is
// left in its transaction folder for the window's first scan to settle.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "platform/path_text.h"
#include "storage/world_tree.h"
#include "support/fixture_worlds.h"
#include "support/seams.h"
#include "support/system.h"
#include "transfer/transfer_runner.h"

namespace {

struct SilentReporter : corvane::ProgressReporter {
    void send_progress(std::string_view) override {}
};

void transfer_until_killed(const std::filesystem::path& source, const std::filesystem::path& target,
                           const corvane::test_support::FixtureWorld& source_world,
                           const corvane::test_support::FixtureWorld& target_world,
                           const std::filesystem::path& state) {
    const corvane::PrecheckedTransfer precheck{
        {source, corvane::path_from_utf8(source_world.save.text())},
        {target, corvane::path_from_utf8(target_world.save.text())},
        corvane::world_fingerprint(source),
        corvane::world_fingerprint(target),
        corvane::ContentOptions{}};
    int renames = 0;
    const corvane::TransferEnv env = corvane::test_support::with_fault_hook([&](std::string_view point) {
        if (point.starts_with("rename ") && ++renames == 2) corvane::test_support::kill_self();
    });
    SilentReporter reporter;
    corvane::run_transfer(precheck, state, reporter, env);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: write_fixture_save <save folder> [<recovery-records folder>]\n");
        return 2;
    }
    try {
        const std::filesystem::path save(argv[1]);
        auto source = corvane::test_support::default_source_world();
        auto target = corvane::test_support::default_target_world();
        const std::filesystem::path source_path = save / corvane::path_from_utf8(source.folder);
        const std::filesystem::path target_path = save / corvane::path_from_utf8(target.folder);
        source.write_to(source_path);
        target.write_to(target_path);
        if (argc == 3) {
            transfer_until_killed(source_path, target_path, source, target, corvane::path_from_utf8(argv[2]));
            std::fprintf(stderr, "write_fixture_save: the transfer was not killed\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_fixture_save: %s\n", e.what());
        return 1;
    }
    return 0;
}
