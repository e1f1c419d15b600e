#include "storage/world_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/small_disk.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::TempDir;
using testing::SmallDisk;
using testing::SpecialFile;
using testing::write_test_file;

std::vector<std::string> texts(const std::vector<RelPath>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.text());
    return out;
}

using testing::error_of;

// SHA-256 of `bytes` computed by the system's sha256sum, not by our code.
std::string sha256sum_of(const TempDir& tmp, const std::string& bytes) {
    fs::path input = tmp / "input.bin";
    fs::path output = tmp / "digest.txt";
    write_test_file(input, bytes);
    std::string command = "sha256sum '" + input.string() + "' > '" + output.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sha256sum failed");
    return read_test_file(output).substr(0, 64);
}

void make_world(const fs::path& w) {
    write_test_file(w / "master.gsav", "{\"a\":1}");
    write_test_file(w / "a.b", "dot");
    write_test_file(w / "a b" / "x", "space");
    write_test_file(w / "a" / "x", std::string("bin\0ary", 7));
    write_test_file(w / "a" / "b", "");
    write_test_file(w / "maps" / "A.zzip", "zz");
}

TEST(WorldTree, EmptyWorld) {
    TempDir tmp;
    fs::create_directories(tmp / "w");
    EXPECT_TRUE(walk_world(tmp / "w").empty());
    EXPECT_EQ(world_fingerprint(tmp / "w"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    copy_tree(tmp / "w", tmp / "copy" / "deep");
    EXPECT_TRUE(fs::is_directory(tmp / "copy" / "deep"));
    EXPECT_TRUE(fs::is_empty(tmp / "copy" / "deep"));
}

TEST(WorldTree, WalkSortsComponentByComponent) {
    TempDir tmp;
    make_world(tmp / "w");
    fs::create_directories(tmp / "w" / "empty" / "deeper");
    EXPECT_EQ(texts(walk_world(tmp / "w")),
              (std::vector<std::string>{"a/b", "a/x", "a b/x", "a.b", "maps/A.zzip", "master.gsav"}));
}

TEST(WorldTree, FingerprintMatchesIndependentDigest) {
    TempDir tmp;
    make_world(tmp / "w");
    // A name that is not UTF-8 enters the digest with U+FFFD in its place.
    write_test_file(tmp / "w" / "bad\xFFname", "x");
    std::string input;
    for (auto [name, contents] : std::vector<std::pair<std::string, std::string>>{
             {"a/b", ""},
             {"a/x", std::string("bin\0ary", 7)},
             {"a b/x", "space"},
             {"a.b", "dot"},
             {"bad\xEF\xBF\xBDname", "x"},
             {"maps/A.zzip", "zz"},
             {"master.gsav", "{\"a\":1}"}}) {
        input += name;
        input += '\0';
        input += contents;
    }
    WorldFingerprint fp = world_fingerprint(tmp / "w");
    EXPECT_EQ(fp, sha256sum_of(tmp, input));
    EXPECT_EQ(fp.size(), 64u);
}

TEST(WorldTree, FaithfulCopyKeepsFingerprintAndChangesAreSeen) {
    TempDir tmp;
    fs::path w = tmp / "w";
    make_world(w);
    fs::create_directories(w / "empty");
    fs::permissions(w / "a.b", fs::perms::owner_exec, fs::perm_options::add);
    WorldFingerprint original = world_fingerprint(w);

    copy_tree(w, tmp / "copy");
    EXPECT_EQ(world_fingerprint(tmp / "copy"), original);
    EXPECT_EQ(read_test_file(tmp / "copy" / "a" / "x"), std::string("bin\0ary", 7));
    EXPECT_FALSE(fs::exists(tmp / "copy" / "empty"));  // only files are copied
    EXPECT_NE(fs::status(tmp / "copy" / "a.b").permissions() & fs::perms::owner_exec, fs::perms::none);

    fs::create_directories(tmp / "copy" / "new" / "empty");
    EXPECT_EQ(world_fingerprint(tmp / "copy"), original);

    struct Change {
        const char* what;
        void (*apply)(const fs::path&);
    };
    const Change changes[] = {
        {"rename", [](const fs::path& c) { fs::rename(c / "a.b", c / "a.c"); }},
        {"add", [](const fs::path& c) { write_test_file(c / "new" / "f", ""); }},
        {"remove", [](const fs::path& c) { fs::remove(c / "a" / "b"); }},
        {"one byte", [](const fs::path& c) { write_test_file(c / "a" / "x", std::string("bin\0arz", 7)); }},
    };
    int n = 0;
    for (const Change& change : changes) {
        fs::path c = tmp / ("c" + std::to_string(n++));
        copy_tree(w, c);
        change.apply(c);
        EXPECT_NE(world_fingerprint(c), original) << change.what;
    }
}

TEST(WorldTree, LinksInsideTheWorldAreRefused) {
    TempDir tmp;
    make_world(tmp / "outside");
    for (bool to_folder : {false, true}) {
        fs::path w = tmp / (to_folder ? "wd" : "wf");
        make_world(w);
        fs::path link = w / "a" / "link";
        if (to_folder)
            fs::create_directory_symlink(tmp / "outside", link);
        else
            fs::create_symlink(w / "a.b", link);
        std::string expected = "symlink in world: " + link.string();
        EXPECT_EQ(error_of([&] { walk_world(w); }), expected);
        EXPECT_EQ(error_of([&] { world_fingerprint(w); }), expected);
        EXPECT_EQ(error_of([&] { copy_tree(w, tmp / "dest"); }), expected);
        EXPECT_TRUE(fs::is_empty(tmp / "dest"));  // the walk fails before anything is copied
        fs::remove(tmp / "dest");
    }
}

TEST(WorldTree, SpecialFilesInsideTheWorldAreRefused) {
    TempDir tmp;
    for (const SpecialFile kind : {SpecialFile::fifo, SpecialFile::zero_device}) {
        const fs::path w = tmp / "w";
        make_world(w);
        const fs::path special = w / "a" / "special.json";
        const std::string made = testing::make_special_file(special, kind);
        if (!made.empty()) {
            std::printf("skipped a case: %s\n", made.c_str());
            continue;
        }
        SCOPED_TRACE(special.string());
        testing::Watchdog watchdog(20);
        const std::string expected = "special file in world: " + special.string();
        EXPECT_EQ(error_of([&] { walk_world(w); }), expected);
        EXPECT_EQ(error_of([&] { world_fingerprint(w); }), expected);
        EXPECT_EQ(error_of([&] { copy_tree(w, tmp / "dest"); }), expected);
        EXPECT_TRUE(fs::is_empty(tmp / "dest"));
        fs::remove_all(tmp / "dest");
        fs::remove_all(w);
    }
}

TEST(WorldTree, CopyOntoAFullDiskNamesTheFile) {
    SmallDisk disk(256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    TempDir tmp;
    make_world(tmp / "w");
    write_test_file(tmp / "w" / "big" / "f", std::string(512 * 1024, 'x'));
    EXPECT_EQ(error_of([&] { copy_tree(tmp / "w", disk.path() / "copy"); }),
              "copying " + (tmp / "w" / "big" / "f").string() + ": No space left on device (os error 28)");
}

TEST(WorldTree, WorldReachedThroughLinkIsAccepted) {
    TempDir tmp;
    make_world(tmp / "w");
    fs::create_directory_symlink(tmp / "w", tmp / "via");
    EXPECT_EQ(walk_world(tmp / "via").size(), 6u);
    EXPECT_EQ(world_fingerprint(tmp / "via"), world_fingerprint(tmp / "w"));
}

TEST(WorldTree, Failures) {
    TempDir tmp;
    make_world(tmp / "w");
    fs::path missing = tmp / "missing";
    EXPECT_EQ(error_of([&] { walk_world(missing); }),
              "IO error for operation on " + missing.string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(error_of([&] { world_fingerprint(missing); }),
              "IO error for operation on " + missing.string() + ": No such file or directory (os error 2)");

    // Copying onto anything that exists is refused and leaves it untouched.
    write_test_file(tmp / "file", "keep");
    fs::create_directories(tmp / "folder");
    EXPECT_EQ(error_of([&] { copy_tree(tmp / "w", tmp / "file"); }), "copy destination already exists");
    EXPECT_EQ(error_of([&] { copy_tree(tmp / "w", tmp / "folder"); }), "copy destination already exists");
    EXPECT_EQ(read_test_file(tmp / "file"), "keep");
    EXPECT_TRUE(fs::is_empty(tmp / "folder"));

    // A walk failure leaves the freshly created, empty destination.
    EXPECT_NE(error_of([&] { copy_tree(missing, tmp / "dest"); }), "");
    EXPECT_TRUE(fs::is_empty(tmp / "dest"));
}

}  // namespace
}  // namespace corvane
