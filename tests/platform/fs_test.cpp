#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::TempDir;
using testing::write_test_file;

using testing::error_of;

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

    make_directories(tmp / "a" / "b");
    make_directories(tmp / "a" / "b");
    EXPECT_NE(error_of([&] { make_directories(tmp / "f" / "sub"); }), "(no error)");

    fs::permissions(tmp / "f", fs::perms::owner_exec, fs::perm_options::add);
    copy_file_flushed(tmp / "f", tmp / "a" / "copy");
    EXPECT_EQ(read_test_file(tmp / "a" / "copy"), bytes);
    EXPECT_NE(fs::status(tmp / "a" / "copy").permissions() & fs::perms::owner_exec, fs::perms::none);
    write_test_file(tmp / "taken", "keep");
    EXPECT_EQ(error_of([&] { copy_file_flushed(tmp / "f", tmp / "taken"); }), "File exists (os error 17)");
    EXPECT_EQ(read_test_file(tmp / "taken"), "keep");
}

}  // namespace
}  // namespace corvane
