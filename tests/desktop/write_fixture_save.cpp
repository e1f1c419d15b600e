// Writes the default fixture worlds "source" and "target" into a save folder,
// for the window test.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "platform/path_text.h"
#include "support/fixture_worlds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fixture_save <save folder>\n");
        return 2;
    }
    try {
        const std::filesystem::path save(argv[1]);
        auto source = corvane::test_support::default_source_world();
        auto target = corvane::test_support::default_target_world();
        source.write_to(save / corvane::path_from_utf8(source.folder));
        target.write_to(save / corvane::path_from_utf8(target.folder));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_fixture_save: %s\n", e.what());
        return 1;
    }
    return 0;
}
