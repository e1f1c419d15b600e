#include "platform/durable.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::TempDir;
using testing::write_test_file;

using testing::error_of;

TEST(Durable, CanonicalPathResolvesLinksAndDots) {
    TempDir dir;
    fs::create_directories(dir / "real" / "world");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const fs::path canonical = canonical_path(dir / "link" / "world" / ".." / "world");
    EXPECT_EQ(canonical, canonical_path(dir.path()) / "real" / "world");
    EXPECT_TRUE(canonical.is_absolute());
    EXPECT_EQ(error_of([&] { canonical_path(dir / "missing"); }),
              "No such file or directory (os error 2)");
}

TEST(Durable, RenameFolderMovesAndNeverReplaces) {
    TempDir dir;
    write_test_file(dir / "a" / "f.txt", "one");
    fs::create_directories(dir / "t");
    rename_folder(dir / "a", dir / "t" / "b");
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(read_test_file(dir / "t" / "b" / "f.txt"), "one");

    // An existing empty folder would silently be replaced by a plain rename.
    fs::create_directories(dir / "empty");
    EXPECT_EQ(error_of([&] { rename_folder(dir / "t" / "b", dir / "empty"); }),
              "File exists (os error 17)");
    EXPECT_EQ(read_test_file(dir / "t" / "b" / "f.txt"), "one");
    EXPECT_TRUE(fs::is_empty(dir / "empty"));

    EXPECT_EQ(error_of([&] { rename_folder(dir / "gone", dir / "x"); }),
              "No such file or directory (os error 2)");
}

// A rename whose flush fails has still happened: its error says so by its
// kind, which context() keeps; a rename that fails itself has no kind.
TEST(Durable, RenameWhoseFlushFailsHasItsOwnKind) {
    TempDir dir;
    fs::create_directories(dir / "a");
    set_fault_hook([](std::string_view point) {
        if (point.starts_with("flush ")) throw Error("I/O error");
    });
    ErrorKind kind = ErrorKind::none, wrapped = ErrorKind::none;
    try {
        rename_folder(dir / "a", dir / "b");
    } catch (const Error& e) {
        EXPECT_EQ(e.full_text(), "I/O error");
        kind = e.kind();
        wrapped = e.context("committing").kind();
    }
    set_fault_hook(nullptr);
    EXPECT_EQ(kind, ErrorKind::rename_not_flushed);
    EXPECT_EQ(wrapped, ErrorKind::rename_not_flushed);
    EXPECT_TRUE(fs::exists(dir / "b"));

    try {
        rename_folder(dir / "gone", dir / "x");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::none);
    }
}

TEST(Durable, MakeDirectoriesDurableCreatesMissingFolders) {
    TempDir dir;
    make_directories_durable(dir / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    write_test_file(dir / "a" / "b" / "c" / "f", "kept");
    make_directories_durable(dir / "a" / "b" / "c" / "");
    make_directories_durable(dir / "a");
    EXPECT_EQ(read_test_file(dir / "a" / "b" / "c" / "f"), "kept");

    write_test_file(dir / "file", "x");
    EXPECT_EQ(error_of([&] { make_directories_durable(dir / "file" / "sub"); }),
              "Not a directory (os error 20)");
    EXPECT_EQ(error_of([&] { make_directories_durable(dir / "file"); }), "Not a directory (os error 20)");
}

TEST(Durable, ReplaceFileSwapsContents) {
    TempDir dir;
    write_test_file(dir / "f.json", "old");
    write_test_file(dir / "f.tmp", "new");
    replace_file(dir / "f.tmp", dir / "f.json");
    EXPECT_EQ(read_test_file(dir / "f.json"), "new");
    EXPECT_FALSE(fs::exists(dir / "f.tmp"));
    EXPECT_EQ(error_of([&] { replace_file(dir / "f.tmp", dir / "f.json"); }),
              "No such file or directory (os error 2)");
    EXPECT_EQ(read_test_file(dir / "f.json"), "new");
}

TEST(Durable, LockFileIsExclusiveWithinAndAcrossProcesses) {
    TempDir dir;
    const fs::path lock_path = dir / "transfer.lock";
    write_test_file(lock_path, "kept");
    {
        LockFile held = LockFile::acquire(lock_path);
        EXPECT_EQ(error_of([&] { LockFile::acquire(lock_path); }),
                  "Resource temporarily unavailable (os error 11)");

        // A second process fails at once instead of waiting for the holder;
        // the alarm ends it should it block.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            alarm(20);
            std::string text = error_of([&] { LockFile::acquire(lock_path); });
            (void)!write(fds[1], text.data(), text.size());
            _exit(0);
        }
        close(fds[1]);
        std::string reported;
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) reported.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the second process did not finish on its own";
        EXPECT_EQ(reported, "Resource temporarily unavailable (os error 11)");

        LockFile moved = std::move(held);
        EXPECT_EQ(error_of([&] { LockFile::acquire(lock_path); }),
                  "Resource temporarily unavailable (os error 11)");
    }
    // Released with its holder; the file itself is never written.
    LockFile again = LockFile::acquire(lock_path);
    EXPECT_EQ(read_test_file(lock_path), "kept");

    LockFile created = LockFile::acquire(dir / "new.lock");
    EXPECT_EQ(read_test_file(dir / "new.lock"), "");
    EXPECT_EQ(error_of([&] { LockFile::acquire(dir / "missing" / "x.lock"); }),
              "No such file or directory (os error 2)");
}

TEST(Durable, ClockAndProcessId) {
    const auto system_now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    const std::int64_t now = unix_time_millis();
    // Within a minute of the standard clock, and after 2020-01-01.
    EXPECT_LT(std::abs(now - system_now), 60'000);
    EXPECT_GT(now, 1'577'836'800'000);
    EXPECT_EQ(current_process_id(), static_cast<std::uint64_t>(getpid()));
}

TEST(Durable, FaultHookSeesChangesBeforeTheyHappen) {
    TempDir dir;
    fs::create_directories(dir / "a");
    write_test_file(dir / "f.tmp", "x");
    std::vector<std::string> seen;
    set_fault_hook([&](std::string_view point) {
        seen.emplace_back(point);
        if (point.starts_with("replace")) throw Error("injected");
    });
    rename_folder(dir / "a", dir / "b");
    EXPECT_EQ(error_of([&] { replace_file(dir / "f.tmp", dir / "f.json"); }), "injected");
    set_fault_hook(nullptr);
    fault_point("ignored");

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "rename " + (dir / "a").string() + " -> " + (dir / "b").string());
    EXPECT_EQ(seen[1], "flush " + dir.path().string());
    EXPECT_EQ(seen[2], "replace " + (dir / "f.tmp").string() + " -> " + (dir / "f.json").string());
    EXPECT_TRUE(fs::exists(dir / "f.tmp"));
    EXPECT_FALSE(fs::exists(dir / "f.json"));
}

}  // namespace
}  // namespace corvane
