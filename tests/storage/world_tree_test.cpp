/*
 * Checks walk_world, world_fingerprint, world_unchanged and copy_tree on small worlds built by
 * make_world inside a temporary folder. The functions are tested against each other: the walk sets
 * the order, the fingerprint digests names and contents in that order, and a copy must give the
 * same fingerprint as its source. Failures are compared as complete texts obtained through
 * error_of, so changing the wording of a message breaks these tests. Cases that need links,
 * sha256sum, special files or a small mounted disk skip themselves where the system cannot provide
 * them.
 */
#include "storage/world_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "support/system.h"
#include "support/small_disk.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_test_file;
using test_support::TempDir;
using test_support::SmallDisk;
using test_support::SpecialFile;
using test_support::write_test_file;

// The texts carry the system's separator, so a list to compare with them goes through native_text
// first.
std::vector<std::string> texts(const std::vector<RelPath>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.text());
    return out;
}

using test_support::error_of;

// SHA-256 of `bytes` computed by the system's sha256sum, not by our code.
std::string sha256sum_of(const TempDir& tmp, const std::string& bytes) {
    // Both files go beside the world folder "w" and not inside it, so they cannot change the
    // fingerprint under test.
    fs::path input = tmp / "input.bin";
    fs::path output = tmp / "digest.txt";
    write_test_file(input, bytes);
    std::string command = "sha256sum '" + input.string() + "' > '" + output.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sha256sum failed");
    // sha256sum prints 64 hex digits followed by the file name; only the digits are kept.
    return read_test_file(output).substr(0, 64);
}

// The names are chosen for sorting. As bytes, space (0x20) comes before '.' (0x2E) and '.' before
// '/' (0x2F), so sorting whole paths as text would put "a b/x" and "a.b" ahead of "a/b". Comparing
// component by component puts everything in "a" first. One file is empty and one holds a zero
// byte, so neither may be skipped or cut short.
void make_world(const fs::path& w) {
    write_test_file(w / "master.gsav", "{\"a\":1}");
    write_test_file(w / "a.b", "dot");
    write_test_file(w / "a b" / "x", "space");
    // The length is needed: built from the literal alone, the string would stop at the zero byte
    // and hold only "bin".
    write_test_file(w / "a" / "x", std::string("bin\0ary", 7));
    write_test_file(w / "a" / "b", "");
    write_test_file(w / "maps" / "A.zzip", "zz");
}

// A walk result's text: components joined by the system's separator.
std::string native_text(std::string text) {
    for (char& c : text)
        if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
    return text;
}

TEST(WorldTree, EmptyWorld) {
    TempDir tmp;
    fs::create_directories(tmp / "w");
    EXPECT_TRUE(walk_world(tmp / "w").empty());
    EXPECT_EQ(world_fingerprint(tmp / "w"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // "copy" does not exist yet, so copy_tree has to create the missing parent as well as the
    // destination, even with no file to copy.
    copy_tree(tmp / "w", tmp / "copy" / "deep");
    EXPECT_TRUE(test_support::is_folder(tmp / "copy" / "deep"));
    EXPECT_TRUE(fs::is_empty(tmp / "copy" / "deep"));
}

TEST(WorldTree, WalkSortsComponentByComponent) {
    TempDir tmp;
    make_world(tmp / "w");
    fs::create_directories(tmp / "w" / "empty" / "deeper");
    // "a" sorts before "a b" because it is a prefix of it, whatever separator follows. The nested
    // empty folders made above must leave no trace in the list.
    std::vector<std::string> expected{"a/b", "a/x", "a b/x", "a.b", "maps/A.zzip", "master.gsav"};
    for (auto& e : expected) e = native_text(e);
    EXPECT_EQ(texts(walk_world(tmp / "w")), expected);
}

TEST(WorldTree, FingerprintMatchesIndependentDigest) {
    // The digest to compare with comes from the system's sha256sum, which
    // Windows lacks (the hash itself is checked there on known vectors).
    if (test_support::running_on_windows()) GTEST_SKIP() << "no sha256sum on this system";
    TempDir tmp;
    make_world(tmp / "w");
    // A name that is not UTF-8 enters the digest with U+FFFD in its place.
    write_test_file(test_support::path_with_invalid_name(tmp / "w"), "x");
    // Rebuilds by hand the bytes that the fingerprint digests: for each file in walk order its
    // name, one zero byte and its contents. The first two files give "a/b", zero, nothing, then
    // "a/x", zero and seven bytes. The invalid name falls between "a.b" and "maps".
    std::string input;
    for (auto [name, contents] : std::vector<std::pair<std::string, std::string>>{
             {"a/b", ""},
             {"a/x", std::string("bin\0ary", 7)},
             {"a b/x", "space"},
             {"a.b", "dot"},
             {"bad\xEF\xBF\xBD", "x"},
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
    // Present in the source but absent from the copy, so the equal fingerprints below also show
    // that empty folders do not count.
    fs::create_directories(w / "empty");
    // The copy keeps the file's attributes: the owner's execute bit on Linux,
    // the read-only attribute on Windows.
    fs::permissions(w / "a.b", test_support::running_on_windows() ? fs::perms::owner_write : fs::perms::owner_exec,
                    test_support::running_on_windows() ? fs::perm_options::remove : fs::perm_options::add);
    // Filled by the fingerprint call and later checked against copies in other folders, so what it
    // records must not depend on where the world lies.
    FingerprintedFiles fingerprinted;
    WorldFingerprint original = world_fingerprint(w, &fingerprinted);
    // Asking for the file list or leaving it out must give the same digest, and a second run must
    // repeat the first.
    EXPECT_EQ(world_fingerprint(w), original);

    copy_tree(w, tmp / "copy");
    EXPECT_EQ(world_fingerprint(tmp / "copy"), original);
    EXPECT_TRUE(world_unchanged(tmp / "copy", fingerprinted));
    EXPECT_EQ(read_test_file(tmp / "copy" / "a" / "x"), std::string("bin\0ary", 7));
    EXPECT_FALSE(test_support::exists(tmp / "copy" / "empty"));  // only files are copied
    if (test_support::running_on_windows())
        EXPECT_EQ(fs::status(tmp / "copy" / "a.b").permissions() & fs::perms::owner_write, fs::perms::none);
    else
        EXPECT_NE(fs::status(tmp / "copy" / "a.b").permissions() & fs::perms::owner_exec, fs::perms::none);

    fs::create_directories(tmp / "copy" / "new" / "empty");
    EXPECT_EQ(world_fingerprint(tmp / "copy"), original);
    EXPECT_TRUE(world_unchanged(tmp / "copy", fingerprinted));

    struct Change {
        const char* what;
        void (*apply)(const fs::path&);
    };
    // Each change alters as little as possible. The renamed file keeps its contents and its place
    // in the order; the added and removed files are empty, so only a name comes or goes; the last
    // one swaps 'y' for 'z' and keeps the size of 7 bytes, so a comparison of sizes would miss it.
    const Change changes[] = {
        {"rename", [](const fs::path& c) { fs::rename(c / "a.b", c / "a.c"); }},
        {"add", [](const fs::path& c) { write_test_file(c / "new" / "f", ""); }},
        {"remove", [](const fs::path& c) { fs::remove(c / "a" / "b"); }},
        {"one byte", [](const fs::path& c) { write_test_file(c / "a" / "x", std::string("bin\0arz", 7)); }},
    };
    int n = 0;
    for (const Change& change : changes) {
        // Appended rather than "c" + text: GCC 12 at -O3 warns falsely about
        // an overlapping copy in the string's insert (-Wrestrict).
        std::string name = "c";
        name += std::to_string(n++);
        // Every change gets its own fresh copy of the untouched source, so one change cannot hide
        // the effect of another.
        const fs::path c = tmp / name;
        copy_tree(w, c);
        change.apply(c);
        EXPECT_NE(world_fingerprint(c), original) << change.what;
        EXPECT_FALSE(world_unchanged(c, fingerprinted)) << change.what;
    }
}

TEST(WorldTree, LinksInsideTheWorldAreRefused) {
    // Wine, where the Windows tests run, cannot create links or junctions;
    // the Windows decision is tested on attributes in fs_test.
    if (test_support::running_on_windows()) GTEST_SKIP() << "links cannot be made here";
    TempDir tmp;
    make_world(tmp / "outside");
    // The file link points at a file inside the same world and the folder link at a folder outside
    // it; both must be refused, wherever they lead.
    for (bool to_folder : {false, true}) {
        fs::path w = tmp / (to_folder ? "wd" : "wf");
        make_world(w);
        fs::path link = w / "a" / "link";
        if (to_folder)
            fs::create_directory_symlink(tmp / "outside", link);
        else
            fs::create_symlink(w / "a.b", link);
        std::string expected = "symlink in world: " + display_path(link);
        EXPECT_EQ(error_of([&] { walk_world(w); }), expected);
        EXPECT_EQ(error_of([&] { world_fingerprint(w); }), expected);
        // An empty list differs from this world in any case, but the link must surface as an error
        // and not as a plain "changed".
        EXPECT_EQ(error_of([&] { world_unchanged(w, FingerprintedFiles{}); }), expected);
        EXPECT_EQ(error_of([&] { copy_tree(w, tmp / "dest"); }), expected);
        EXPECT_TRUE(fs::is_empty(tmp / "dest"));  // the walk fails before anything is copied
        // The destination has to go before the second round, since copy_tree refuses one that
        // exists. Being empty, it can be removed without a recursive delete.
        fs::remove(tmp / "dest");
    }
}

TEST(WorldTree, CopyOfAFileThatCannotBeReadNamesIt) {
    TempDir tmp;
    make_world(tmp / "w");
    const fs::path unreadable = tmp / "w" / "a" / "x";
    // On Windows a file held open with no sharing; on Linux one without read
    // permission, which a process with root's rights reads all the same.
    std::optional<LockFile> held;
    if (test_support::running_on_windows())
        held = LockFile::acquire(unreadable);
    else
        fs::permissions(unreadable, fs::perms::none);
    // Reading the file directly supplies the system's own wording for the comparison below, and
    // shows whether the file is unreadable at all: an empty text means that this process can read
    // it, and the test has nothing to check.
    const std::string read_error = error_of([&] { read_file(unreadable); });
    if (read_error.empty()) {
        fs::permissions(unreadable, fs::perms::owner_read | fs::perms::owner_write);
        GTEST_SKIP() << "every file is readable for this process";
    }
    EXPECT_EQ(error_of([&] { copy_tree(tmp / "w", tmp / "copy"); }),
              "copying " + display_path(unreadable) + ": " + read_error);
    // A check against a fingerprint fails as the fingerprint does.
    EXPECT_EQ(error_of([&] { world_unchanged(tmp / "w", FingerprintedFiles{}); }),
              error_of([&] { world_fingerprint(tmp / "w"); }));
    // What was copied before stays ("a/b" comes before "a/x").
    EXPECT_EQ(read_test_file(tmp / "copy" / "a" / "b"), "");
    // Ends the hold on the file before its permissions are restored, instead of at the end of the
    // test.
    held.reset();
    fs::permissions(unreadable, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WorldTree, SpecialFilesInsideTheWorldAreRefused) {
    TempDir tmp;
    // Collects the reasons for kinds that could not be made. The skip is raised only after the
    // loop, so that a missing kind does not keep the other from being tested.
    std::string skipped;
    for (const SpecialFile kind : {SpecialFile::fifo, SpecialFile::zero_device}) {
        const fs::path w = tmp / "w";
        make_world(w);
        const fs::path special = w / "a" / "special.json";
        const std::string made = test_support::make_special_file(special, kind);
        if (!made.empty()) {
            skipped += made + "\n";
            fs::remove_all(w);
            continue;
        }
        SCOPED_TRACE(special.string());
        // Opening a fifo without a writer blocks and a zero device has no end, so a function that
        // tried to read either one would hang here instead of failing.
        test_support::Watchdog watchdog(20);
        const std::string expected = "special file in world: " + special.string();
        EXPECT_EQ(error_of([&] { walk_world(w); }), expected);
        EXPECT_EQ(error_of([&] { world_fingerprint(w); }), expected);
        EXPECT_EQ(error_of([&] { world_unchanged(w, FingerprintedFiles{}); }), expected);
        EXPECT_EQ(error_of([&] { copy_tree(w, tmp / "dest"); }), expected);
        EXPECT_TRUE(fs::is_empty(tmp / "dest"));
        // Both the destination and the world are removed so that the next kind starts from
        // nothing.
        fs::remove_all(tmp / "dest");
        fs::remove_all(w);
    }
    if (!skipped.empty()) GTEST_SKIP() << "cases left out: " << skipped;
}

TEST(WorldTree, CopyOntoAFullDiskNamesTheFile) {
    SmallDisk disk(256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    TempDir tmp;
    make_world(tmp / "w");
    // Twice the size of the whole disk, so it cannot fit whatever the file system keeps for
    // itself. In walk order it follows the tiny files under "a", "a b" and "a.b", which are copied
    // first, so the message must name this one.
    write_test_file(tmp / "w" / "big" / "f", std::string(512 * 1024, 'x'));
    EXPECT_EQ(error_of([&] { copy_tree(tmp / "w", disk.path() / "copy"); }),
              "copying " + (tmp / "w" / "big" / "f").string() + ": No space left on device (os error 28)");
}

TEST(WorldTree, WorldReachedThroughLinkIsAccepted) {
    if (test_support::running_on_windows()) GTEST_SKIP() << "links cannot be made here";
    TempDir tmp;
    make_world(tmp / "w");
    fs::create_directory_symlink(tmp / "w", tmp / "via");
    // Only links below the root are refused. The root itself may be one, and all six files of
    // make_world are found through it.
    EXPECT_EQ(walk_world(tmp / "via").size(), 6u);
    EXPECT_EQ(world_fingerprint(tmp / "via"), world_fingerprint(tmp / "w"));
}

TEST(WorldTree, Failures) {
    TempDir tmp;
    make_world(tmp / "w");
    fs::path missing = tmp / "missing";
    // A missing root is an error, not an empty world, and the walk and the fingerprint must report
    // it in the same words.
    const std::string expected = "IO error for operation on " + display_path(missing) + ": " +
                                 test_support::system_error_text(test_support::SystemError::no_such_file);
    EXPECT_EQ(error_of([&] { walk_world(missing); }), expected);
    EXPECT_EQ(error_of([&] { world_fingerprint(missing); }), expected);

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
