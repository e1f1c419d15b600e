#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "support/small_disk.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::TempDir;
using testing::write_test_file;

using testing::error_of;
using testing::SmallDisk;
using testing::SpecialFile;

TEST(Fs, KindsWithAndWithoutFollowingLinks) {
    TempDir tmp;
    write_test_file(tmp / "f", "x");
    fs::create_directory(tmp / "d");
    fs::create_symlink(tmp / "d", tmp / "link");
    fs::create_symlink(tmp / "gone", tmp / "dangling");
    EXPECT_EQ(file_kind(tmp / "f", false), FileKind::regular);
    EXPECT_EQ(file_kind(tmp / "link", false), FileKind::symlink);
    EXPECT_EQ(file_kind(tmp / "link", true), FileKind::directory);
    EXPECT_EQ(file_kind(tmp / "dangling", false), FileKind::symlink);
    EXPECT_EQ(error_of([&] { file_kind(tmp / "dangling", true); }), "No such file or directory (os error 2)");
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
    EXPECT_EQ(error_of([&] { list_directory(tmp / "f"); }), "Not a directory (os error 20)");
}

TEST(Fs, WriteReadAndCopy) {
    TempDir tmp;
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    write_file_flushed(tmp / "f", "a much longer first version");
    write_file_flushed(tmp / "f", bytes);  // truncates
    EXPECT_EQ(read_file(tmp / "f"), bytes);
    EXPECT_EQ(error_of([&] { read_file(tmp / "missing"); }), "No such file or directory (os error 2)");
    EXPECT_EQ(error_of([&] { read_file(tmp.path()); }), "Is a directory (os error 21)");
    EXPECT_EQ(try_read_file(tmp / "f"), bytes);
    EXPECT_EQ(try_read_file(tmp / "missing"), std::nullopt);
    EXPECT_EQ(try_read_file(tmp.path()), std::nullopt);

    make_directories(tmp / "a" / "b");
    make_directories(tmp / "a" / "b");
    EXPECT_NE(error_of([&] { make_directories(tmp / "f" / "sub"); }), "");

    fs::permissions(tmp / "f", fs::perms::owner_exec, fs::perm_options::add);
    copy_file_flushed(tmp / "f", tmp / "a" / "copy");
    EXPECT_EQ(read_test_file(tmp / "a" / "copy"), bytes);
    EXPECT_NE(fs::status(tmp / "a" / "copy").permissions() & fs::perms::owner_exec, fs::perms::none);
    write_test_file(tmp / "taken", "keep");
    EXPECT_EQ(error_of([&] { copy_file_flushed(tmp / "f", tmp / "taken"); }), "File exists (os error 17)");
    EXPECT_EQ(read_test_file(tmp / "taken"), "keep");
}

TEST(Fs, ReadsOnlyRegularFilesAndNeverBlocks) {
    TempDir tmp;
    ASSERT_EQ(testing::make_special_file(tmp / "pipe", SpecialFile::fifo), "");
    // A FIFO without writer would block the open; a device would be read as
    // long as it gives bytes (the null device gives none, so a missing check
    // shows as a success here rather than as an endless read).
    for (const fs::path& special : {tmp / "pipe", fs::path("/dev/null")}) {
        SCOPED_TRACE(special.string());
        testing::Watchdog watchdog(20);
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
    EXPECT_EQ(error_of([&] { open_file_for_reading(tmp.path()); }), "Is a directory (os error 21)");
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
    EXPECT_EQ(io_error(std::error_code(ENOSPC, std::system_category())).kind(), ErrorKind::disk_full);
}

}  // namespace
}  // namespace corvane
