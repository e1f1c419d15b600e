// Fingerprint throughput: builds a synthetic world of about 200 MB (many small
// map-sized files and a few large ones), fingerprints it, and times the
// system's sha256sum over the same files for comparison.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/error.h"
#include "storage/world_tree.h"

namespace fs = std::filesystem;

namespace {

// Fills `out` with cheap pseudo-random bytes (xorshift64).
void fill(std::string& out, std::uint64_t& state) {
    // Writes whole groups of eight bytes, so a size that is not a multiple of 8 would keep its old
    // tail; the sizes used here are multiples of 4096. `state` carries over from call to call, so
    // successive files differ, and it must not be zero, which xorshift maps to itself.
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(state >> (8 * k));
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns the wall time, shell start included, even when the command fails: a failure only adds a
// line on stderr.
double time_command(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", command.c_str());
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    // The argument counts decimal megabytes: 50 asks for 50,000,000 bytes.
    const std::uint64_t target = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200) * 1000 * 1000;
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on `pattern` names the new directory.
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    fs::path world = fs::path(pattern) / "world";

    std::uint64_t state = 0x9E3779B97F4A7C15ull, total = 0;
    std::size_t files = 0;
    std::string buffer;
    // One round of 50 files is 5,398,528 bytes, 4,194,304 of them in its large last file. The
    // default target takes 37 rounds and 11 small files: 1861 files, 200,003,584 bytes, as the
    // loop ends only after the file that reaches the target.
    while (total < target) {
        // Mostly 4-64 KiB files, every 50th one 4 MiB.
        std::size_t size = files % 50 == 49 ? (4u << 20) : (4096u << (files % 5));
        buffer.resize(size);
        fill(buffer, state);
        fs::path file = world / "maps" / std::to_string(files % 40) / (std::to_string(files) + ".map");
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of the statement, so the file is written out
        // before anything reads it.
        std::ofstream(file, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(size));
        total += size;
        ++files;
    }
    const double mb = static_cast<double>(total) / 1e6;
    std::printf("world: %zu files, %.1f MB in %s\n", files, mb, world.c_str());

    try {
        corvane::world_fingerprint(world);  // warm the page cache
        auto start = std::chrono::steady_clock::now();
        corvane::WorldFingerprint fp = corvane::world_fingerprint(world);
        double fp_s = seconds_since(start);
        std::printf("world_fingerprint         %7.3f s  %8.1f MB/s  %s\n", fp_s, mb / fp_s, fp.c_str());
    } catch (const corvane::Error& e) {
        std::fprintf(stderr, "fingerprint failed: %s\n", e.full_text().c_str());
        return 1;
    }
    // All files run through one sha256sum here; sorting the names fixes the order in which their
    // bytes are hashed.
    double cat_s =
        time_command(fmt::format("find '{}' -type f -print0 | sort -z | xargs -0 cat | sha256sum >/dev/null", world.string()));
    std::printf("cat | sha256sum (1 digest)%7.3f s  %8.1f MB/s\n", cat_s, mb / cat_s);
    double each_s = time_command(fmt::format("find '{}' -type f -print0 | xargs -0 sha256sum >/dev/null", world.string()));
    std::printf("sha256sum per file        %7.3f s  %8.1f MB/s\n", each_s, mb / each_s);

    fs::remove_all(fs::path(pattern));
    return 0;
}
