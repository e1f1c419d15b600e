#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/durable.h"
#include "platform/path_text.h"
#include "storage/rel_path.h"
#include "support/system.h"
#include "support/small_disk.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_test_file;
using test_support::TempDir;
using test_support::write_test_file;

using test_support::error_of;
using test_support::system_error_text;
using test_support::SystemError;
using test_support::SmallDisk;
using test_support::SpecialFile;

TEST(Fs, KindsWithAndWithoutFollowingLinks) {
    // Wine, where the Windows tests run, cannot create links; the Windows
    // decision is tested on attributes below.
    if (test_support::running_on_windows()) GTEST_SKIP() << "links cannot be made here";
    TempDir tmp;
    write_test_file(tmp / "f", "x");
    fs::create_directory(tmp / "d");
    fs::create_symlink(tmp / "d", tmp / "link");
    fs::create_symlink(tmp / "gone", tmp / "dangling");
    EXPECT_EQ(file_kind(tmp / "f", false), FileKind::regular);
    EXPECT_EQ(file_kind(tmp / "link", false), FileKind::symlink);
    EXPECT_EQ(file_kind(tmp / "link", true), FileKind::directory);
    EXPECT_EQ(file_kind(tmp / "dangling", false), FileKind::symlink);
    EXPECT_EQ(error_of([&] { file_kind(tmp / "dangling", true); }), system_error_text(SystemError::no_such_file));
    EXPECT_EQ(try_file_kind(tmp / "dangling", false), FileKind::symlink);
    EXPECT_EQ(try_file_kind(tmp / "link", true), FileKind::directory);
    EXPECT_EQ(try_file_kind(tmp / "dangling", true), std::nullopt);
    EXPECT_EQ(try_file_kind(tmp / "missing", false), std::nullopt);
    EXPECT_FALSE(path_exists(tmp / "dangling"));
    EXPECT_TRUE(path_exists(tmp / "d"));
    EXPECT_TRUE(is_file(tmp / "f"));
    EXPECT_FALSE(is_file(tmp / "d"));

    auto names = list_directory(tmp.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d", "dangling", "f", "link"}));
    EXPECT_EQ(error_of([&] { list_directory(tmp / "f"); }), system_error_text(SystemError::not_a_folder));
}

TEST(Fs, WriteReadAndCopy) {
    TempDir tmp;
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    write_file_flushed(tmp / "f", "a much longer first version");
    write_file_flushed(tmp / "f", bytes);  // truncates
    EXPECT_EQ(read_file(tmp / "f"), bytes);
    EXPECT_EQ(error_of([&] { read_file(tmp / "missing"); }), system_error_text(SystemError::no_such_file));
    EXPECT_EQ(error_of([&] { read_file(tmp.path()); }), system_error_text(SystemError::is_a_folder));
    EXPECT_EQ(try_read_file(tmp / "f"), bytes);
    EXPECT_EQ(try_read_file(tmp / "missing"), std::nullopt);
    EXPECT_EQ(try_read_file(tmp.path()), std::nullopt);

    make_directories(tmp / "a" / "b");
    make_directories(tmp / "a" / "b");
    EXPECT_NE(error_of([&] { make_directories(tmp / "f" / "sub"); }), "");

    // The copy keeps the attributes: the execute bit on Linux, the read-only
    // attribute on Windows (which the flush must get past).
    const bool windows = test_support::running_on_windows();
    fs::permissions(tmp / "f", windows ? fs::perms::owner_write : fs::perms::owner_exec,
                    windows ? fs::perm_options::remove : fs::perm_options::add);
    copy_file_flushed(tmp / "f", tmp / "a" / "copy");
    EXPECT_EQ(read_test_file(tmp / "a" / "copy"), bytes);
    if (windows)
        EXPECT_EQ(fs::status(tmp / "a" / "copy").permissions() & fs::perms::owner_write, fs::perms::none);
    else
        EXPECT_NE(fs::status(tmp / "a" / "copy").permissions() & fs::perms::owner_exec, fs::perms::none);
    write_test_file(tmp / "taken", "keep");
    EXPECT_EQ(error_of([&] { copy_file_flushed(tmp / "f", tmp / "taken"); }), system_error_text(SystemError::file_exists));
    EXPECT_EQ(read_test_file(tmp / "taken"), "keep");
}

TEST(Fs, RemovesEntriesAndTreesWithoutFollowingLinks) {
    TempDir tmp;
    write_test_file(tmp / "tree" / "a" / "b" / "f", "x");
    write_test_file(tmp / "tree" / "g", "y");
    // A read-only file goes too: removing it is the folder's matter, as on Linux.
    fs::permissions(tmp / "tree" / "a" / "b" / "f", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    write_test_file(tmp / "outside" / "kept", "z");
    // Wine, where the Windows tests run, cannot create links.
    const bool links = !test_support::running_on_windows();
    if (links) fs::create_directory_symlink(tmp / "outside", tmp / "tree" / "link");

    // Extended-length paths (on Windows) are taken as well.
    const fs::path root = canonical_path(tmp.path());
    EXPECT_EQ(error_of([&] { remove_entry(root / "tree"); }), system_error_text(SystemError::not_empty));
    remove_entry(root / "tree" / "g");
    EXPECT_FALSE(test_support::exists(tmp / "tree" / "g"));
    make_directories(root / "empty");
    remove_entry(root / "empty");
    EXPECT_FALSE(test_support::exists(tmp / "empty"));
    remove_entry(root / "missing");  // nothing there is fine

    remove_tree(root / "tree");
    EXPECT_FALSE(test_support::exists(tmp / "tree"));
    EXPECT_EQ(read_test_file(tmp / "outside" / "kept"), "z");
    remove_tree(root / "tree");
    remove_tree(root / "missing" / "deeper");
    if (links) {
        fs::create_directory_symlink(tmp / "outside", tmp / "link");
        remove_entry(tmp / "link");
        EXPECT_EQ(read_test_file(tmp / "outside" / "kept"), "z");
    }
}

TEST(Fs, NamesThatAreNotUnicodeLeadBackToTheirEntries) {
    if (!test_support::invalid_names_can_be_made()) GTEST_SKIP() << "names that are not Unicode cannot be made here";
    TempDir tmp;
    write_test_file(test_support::path_with_invalid_name(tmp.path(), ".sav"), "x");
    const std::vector<std::string> names = list_directory(tmp.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(display_name(names[0]), "bad\uFFFD.sav");
    const fs::path found = tmp / path_from_utf8(names[0]);
    EXPECT_EQ(found, test_support::path_with_invalid_name(tmp.path(), ".sav"));
    EXPECT_EQ(read_file(found), "x");
    EXPECT_EQ(error_of([&] { strict_path_text(found); }), "path contains invalid UTF-8 characters");
}

TEST(Fs, FilesAndFoldersThroughCanonicalPaths) {
    // Canonical paths are extended-length on Windows ("\\?\C:\..."), where
    // neither "/" nor the C runtime's file calls work: every service takes them.
    TempDir tmp;
    const fs::path root = canonical_path(tmp.path());
    const fs::path deep = RelPath("世界/存档").under(root);
    make_directories(deep);
    make_directories(deep);
    write_file_flushed(deep / "f", "bytes");
    EXPECT_EQ(read_file(deep / "f"), "bytes");
    EXPECT_EQ(file_kind(deep, false), FileKind::directory);
    EXPECT_EQ(file_kind(deep / "f", false), FileKind::regular);
    EXPECT_TRUE(is_file(deep / "f"));
    EXPECT_TRUE(path_exists(deep));
    EXPECT_EQ(try_file_kind(deep, false), FileKind::directory);
    EXPECT_EQ(try_file_kind(deep / "missing", true), std::nullopt);
    copy_file_flushed(deep / "f", deep / "g");
    auto names = list_directory(deep);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f", "g"}));
    EXPECT_EQ(list_directory(RelPath("世界").under(root)), std::vector<std::string>{"存档"});
    EXPECT_EQ(read_test_file(tmp / path_from_utf8("世界") / path_from_utf8("存档") / "g"), "bytes");
    EXPECT_EQ(error_of([&] { list_directory(deep / "f"); }), system_error_text(SystemError::not_a_folder));
    make_directories(tmp / "empty");
    EXPECT_TRUE(list_directory(canonical_path(tmp / "empty")).empty());
}

TEST(Fs, ReadsOnlyRegularFilesAndNeverBlocks) {
    TempDir tmp;
    // A FIFO without writer would block the open; a device would be read as
    // long as it gives bytes (the null device gives none, so a missing check
    // shows as a success here rather than as an endless read). Windows has no
    // FIFO inside a folder; its null device is "NUL".
    std::vector<fs::path> specials;
    if (test_support::running_on_windows()) {
        specials = {fs::path("NUL")};
    } else {
        ASSERT_EQ(test_support::make_special_file(tmp / "pipe", SpecialFile::fifo), "");
        specials = {tmp / "pipe", fs::path("/dev/null")};
    }
    for (const fs::path& special : specials) {
        SCOPED_TRACE(special.string());
        test_support::Watchdog watchdog(20);
        EXPECT_EQ(error_of([&] { read_file(special); }), "not a regular file");
        EXPECT_EQ(error_of([&] { std::fclose(open_file_for_reading(special)); }), "not a regular file");
        EXPECT_EQ(error_of([&] { copy_file_flushed(special, tmp / "copy"); }), "not a regular file");
        EXPECT_FALSE(fs::exists(tmp / "copy"));
    }
    write_test_file(tmp / "f", "stream");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_file_for_reading(tmp / "f"), std::fclose);
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file.get()), 6u);
    EXPECT_EQ(std::string(buffer), "stream");
    EXPECT_EQ(error_of([&] { open_file_for_reading(tmp.path()); }), system_error_text(SystemError::is_a_folder));
}

TEST(Fs, CopyOntoAFullDiskReportsNoSpace) {
    SmallDisk disk(256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    TempDir tmp;
    const std::string big(512 * 1024, 'x');
    write_test_file(tmp / "big", big);
    write_test_file(disk.path() / "small", std::string(160 * 1024, 'y'));
    // From another file system the kernel cannot copy by itself; inside the
    // small one it can.
    for (const fs::path& from : {tmp / "big", disk.path() / "small"}) {
        SCOPED_TRACE(from.string());
        const fs::path to = disk.path() / "copy";
        EXPECT_EQ(error_of([&] { copy_file_flushed(from, to); }), "No space left on device (os error 28)");
        fs::remove(to);
    }
    // With room, the same copy succeeds.
    copy_file_flushed(disk.path() / "small", tmp / "copy");
    EXPECT_EQ(read_test_file(tmp / "copy"), std::string(160 * 1024, 'y'));
}

// A full disk is told apart by its kind, which every error built over it
// keeps; other system errors have none.
TEST(Fs, FullDiskHasItsOwnKind) {
    const Error full = io_error(std::make_error_code(std::errc::no_space_on_device));
    EXPECT_EQ(full.full_text(), "No space left on device (os error 28)");
    EXPECT_EQ(full.kind(), ErrorKind::disk_full);
    EXPECT_EQ(full.context("writing the journal").context("recovery").kind(), ErrorKind::disk_full);
    EXPECT_EQ(Error("atomic rename failed", full).kind(), ErrorKind::disk_full);
    EXPECT_EQ(io_error(std::make_error_code(std::errc::io_error)).kind(), ErrorKind::none);
    // The system's own codes for a full disk (ENOSPC; on Windows two of them).
    for (const std::error_code& code : test_support::disk_full_codes()) {
        EXPECT_EQ(io_error(code).kind(), ErrorKind::disk_full) << code.value();
        EXPECT_EQ(Error("copying f", io_error(code)).kind(), ErrorKind::disk_full) << code.value();
    }
    EXPECT_EQ(Error(system_error_text(SystemError::no_such_file)).kind(), ErrorKind::none);
}

}  // namespace
}  // namespace corvane
