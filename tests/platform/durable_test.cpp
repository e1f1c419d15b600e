/*
 * Runs the durable file operations against real files in a fresh TempDir: path resolution,
 * renames, folder creation and locks, with the clock and process id checked beside them. Failures
 * are compared as text caught by error_of, mostly against system_error_text so that one assertion
 * holds on each platform, and by ErrorKind where failures must be told apart. Fault hooks record
 * or interrupt a change at its named points. For locks between processes, the test passes try_lock
 * to serve_child at its start and to run_child while it holds the lock.
 */
#include "platform/durable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/path_text.h"
#include "support/system.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_test_file;
using test_support::TempDir;
using test_support::write_test_file;

using test_support::error_of;

TEST(Durable, CanonicalPathResolvesLinksAndDots) {
    // Wine, where the Windows tests run, cannot create links.
    if (test_support::running_on_windows()) GTEST_SKIP() << "links cannot be made here";
    TempDir dir;
    fs::create_directories(dir / "real" / "world");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The way up comes after the link: link/world/../world becomes real/world/../world and then
    // real/world.
    const fs::path canonical = canonical_path(dir / "link" / "world" / ".." / "world");
    // The temporary folder may itself be reached through a link, so the expected side is made
    // canonical as well.
    EXPECT_EQ(canonical, canonical_path(dir.path()) / "real" / "world");
    EXPECT_TRUE(canonical.is_absolute());
    EXPECT_EQ(error_of([&] { canonical_path(dir / "missing"); }),
              "No such file or directory (os error 2)");
}

TEST(Durable, CanonicalPathResolvesDotsToTheSystemsFullForm) {
    TempDir dir;
    fs::create_directories(dir / "real" / "world");
    fs::create_directories(dir / "real" / "x");
    // The folder x really exists, so x/.. also resolves on a system that looks up each part of the
    // path in turn.
    const fs::path canonical = canonical_path(dir / "real" / "x" / ".." / "world");
    EXPECT_EQ(canonical, canonical_path(dir / "real") / "world");
    // Compares two booleans: the extended-length prefix has to be there on Windows and has to be
    // absent elsewhere.
    EXPECT_EQ(display_path(canonical).starts_with("\\\\?\\"), test_support::running_on_windows())
        << display_path(canonical);
    EXPECT_EQ(error_of([&] { canonical_path(dir / "missing"); }),
              test_support::system_error_text(test_support::SystemError::no_such_file));
}

TEST(Durable, RenameFolderMovesAndNeverReplaces) {
    TempDir dir;
    write_test_file(dir / "a" / "f.txt", "one");
    fs::create_directories(dir / "t");
    rename_folder(dir / "a", dir / "t" / "b");
    EXPECT_FALSE(test_support::exists(dir / "a"));
    EXPECT_EQ(read_test_file(dir / "t" / "b" / "f.txt"), "one");

    // An existing empty folder would silently be replaced by a plain rename.
    fs::create_directories(dir / "empty");
    EXPECT_EQ(error_of([&] { rename_folder(dir / "t" / "b", dir / "empty"); }),
              test_support::system_error_text(test_support::SystemError::already_exists));
    // A refused rename leaves both sides as they were: the source keeps its file and the target
    // stays empty.
    EXPECT_EQ(read_test_file(dir / "t" / "b" / "f.txt"), "one");
    EXPECT_TRUE(fs::is_empty(dir / "empty"));

    EXPECT_EQ(error_of([&] { rename_folder(dir / "gone", dir / "x"); }),
              test_support::system_error_text(test_support::SystemError::no_such_file));
}

// A rename whose flush fails has still happened: its error says so by its
// kind, which context() keeps; a rename that fails itself has no kind.
TEST(Durable, RenameWhoseFlushFailsHasItsOwnKind) {
    TempDir dir;
    // Windows flushes no folder after a rename (the rename itself is written
    // through), so no rename is left unflushed there.
    if (!test_support::running_on_windows()) {
        fs::create_directories(dir / "a");
        // The hook lets the "rename" point pass and throws at the flush that follows, so the
        // folder has already moved when the error is raised. An Error built from text alone has no
        // kind; the one seen below is added by rename_folder.
        const FaultHook failing_flush = [](std::string_view point) {
            if (point.starts_with("flush ")) throw Error("I/O error");
        };
        // Both start as none, so the comparisons below also fail if rename_folder throws nothing.
        ErrorKind kind = ErrorKind::none, wrapped = ErrorKind::none;
        try {
            rename_folder(dir / "a", dir / "b", failing_flush);
        } catch (const Error& e) {
            EXPECT_EQ(e.full_text(), "I/O error");
            kind = e.kind();
            wrapped = e.context("committing").kind();
        }
        EXPECT_EQ(kind, ErrorKind::rename_not_flushed);
        EXPECT_EQ(wrapped, ErrorKind::rename_not_flushed);
        EXPECT_TRUE(fs::exists(dir / "b"));
    }

    try {
        rename_folder(dir / "gone", dir / "x");
        // Without this line a call that throws nothing would pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::none);
    }
}

TEST(Durable, MakeDirectoriesDurableCreatesMissingFolders) {
    TempDir dir;
    make_directories_durable(dir / "a" / "b" / "c");
    EXPECT_TRUE(test_support::is_folder(dir / "a" / "b" / "c"));
    write_test_file(dir / "a" / "b" / "c" / "f", "kept");
    // The empty last part makes the path end in a separator; it still has to count as the existing
    // folder. The file written above shows that repeated calls leave the contents alone.
    make_directories_durable(dir / "a" / "b" / "c" / "");
    make_directories_durable(dir / "a");
    EXPECT_EQ(read_test_file(dir / "a" / "b" / "c" / "f"), "kept");

    write_test_file(dir / "file", "x");
    const std::string not_a_folder = test_support::system_error_text(test_support::SystemError::not_a_folder);
    // A file is refused both as a parent and as the last part: that the path exists is not enough,
    // it must be a folder.
    EXPECT_EQ(error_of([&] { make_directories_durable(dir / "file" / "sub"); }), not_a_folder);
    EXPECT_EQ(error_of([&] { make_directories_durable(dir / "file"); }), not_a_folder);
}

TEST(Durable, ReplaceFileSwapsContents) {
    TempDir dir;
    write_test_file(dir / "f.json", "old");
    write_test_file(dir / "f.tmp", "new");
    replace_file(dir / "f.tmp", dir / "f.json");
    EXPECT_EQ(read_test_file(dir / "f.json"), "new");
    EXPECT_FALSE(test_support::exists(dir / "f.tmp"));
    // The first call used up f.tmp, so this one has no source; the target must keep its contents.
    EXPECT_EQ(error_of([&] { replace_file(dir / "f.tmp", dir / "f.json"); }),
              test_support::system_error_text(test_support::SystemError::no_such_file));
    EXPECT_EQ(read_test_file(dir / "f.json"), "new");
}

// The second process's work: tries the lock at args[0] both ways and writes
// the error text of acquire, and whether try_acquire got it, to args[1].
int try_lock(const std::vector<std::string>& args) {
    const fs::path lock = path_from_utf8(args[0]);
    // On success the returned lock would be a temporary, released before the next line tries
    // again, so the two attempts do not disturb each other.
    std::string text = error_of([&] { LockFile::acquire(lock); });
    text += LockFile::try_acquire(lock) ? " / taken" : " / held";
    // The findings travel through a file; the exit code says only that the work ran to its end.
    write_test_file(path_from_utf8(args[1]), text);
    return 0;
}

TEST(Durable, LockFileIsExclusiveWithinAndAcrossProcesses) {
    test_support::serve_child("try-lock", try_lock);
    const std::string held_error = test_support::system_error_text(test_support::SystemError::lock_held);
    TempDir dir;
    const fs::path lock_path = dir / "transfer.lock";
    write_test_file(lock_path, "kept");
    {
        LockFile held = LockFile::acquire(lock_path);
        // The same process is refused too. A lock owned by the process as a whole, such as a POSIX
        // record lock, would let this second call through.
        EXPECT_EQ(error_of([&] { LockFile::acquire(lock_path); }), held_error);
        EXPECT_EQ(test_support::error_kind_of([&] { LockFile::acquire(lock_path); }), ErrorKind::lock_held);
        // A held lock is an ordinary answer for try_acquire, given as an empty optional; other
        // failures still throw, as the missing folder at the end shows.
        EXPECT_FALSE(LockFile::try_acquire(lock_path).has_value());

        // A second process fails at once instead of waiting for the holder
        // (a child that blocks is ended after a while).
        const fs::path report = dir / "reported";
        const test_support::ChildEnd end =
            test_support::run_child("try-lock", {display_path(lock_path), display_path(report)}, try_lock);
        // Asserted before the report is read, since a child that was ended early may not have
        // written one.
        ASSERT_TRUE(!end.killed && end.exit_code == 0) << "the second process did not finish on its own";
        EXPECT_EQ(read_test_file(report), held_error + " / held");

        // Moving hands the lock over without a gap: it stays held, now until the end of this
        // block.
        LockFile moved = std::move(held);
        EXPECT_EQ(error_of([&] { LockFile::acquire(lock_path); }), held_error);
    }
    // Released with its holder; the file itself is never written. (Read once
    // released again: on Windows nobody may even read a held lock file.)
    { LockFile again = LockFile::acquire(lock_path); }
    // The optional is a temporary, so the lock is free again before the file is read on the next
    // line.
    EXPECT_TRUE(LockFile::try_acquire(lock_path).has_value());
    EXPECT_EQ(read_test_file(lock_path), "kept");

    { LockFile created = LockFile::acquire(dir / "new.lock"); }
    // A missing lock file is created empty, but its folder is not created for it.
    EXPECT_EQ(read_test_file(dir / "new.lock"), "");
    EXPECT_EQ(error_of([&] { LockFile::acquire(dir / "missing" / "x.lock"); }),
              test_support::system_error_text(test_support::SystemError::no_such_folder));
    // Only a lock held by someone else has the kind lock_held, so a caller can tell "busy" from a
    // path that cannot work.
    EXPECT_EQ(test_support::error_kind_of([&] { LockFile::acquire(dir / "missing" / "x.lock"); }), ErrorKind::none);
    EXPECT_EQ(error_of([&] { LockFile::try_acquire(dir / "missing" / "x.lock"); }),
              test_support::system_error_text(test_support::SystemError::no_such_folder));
}

TEST(Durable, ClockAndProcessId) {
    const auto system_now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    const std::int64_t now = unix_time_millis();
    // Within a minute of the standard clock, and after 2020-01-01.
    EXPECT_LT(std::abs(now - system_now), 60'000);
    // The bound is in milliseconds; a clock counting seconds, at about 1.7e9, would fall far below
    // it.
    EXPECT_GT(now, 1'577'836'800'000);
    EXPECT_EQ(current_process_id(), test_support::own_process_id());
}

TEST(Durable, FaultHookSeesChangesBeforeTheyHappen) {
    TempDir dir;
    fs::create_directories(dir / "a");
    write_test_file(dir / "f.tmp", "x");
    std::vector<std::string> seen;
    // Records the point before throwing, so the refused replace is listed in seen as well.
    const FaultHook hook = [&](std::string_view point) {
        seen.emplace_back(point);
        if (point.starts_with("replace")) throw Error("injected");
    };
    rename_folder(dir / "a", dir / "b", hook);
    EXPECT_EQ(error_of([&] { replace_file(dir / "f.tmp", dir / "f.json", hook); }), "injected");
    // An empty hook is accepted and does nothing.
    fault_point(FaultHook{}, "ignored");

    // Windows has no folder flush: its renames are written through.
    std::vector<std::string> expected{"rename " + display_path(dir / "a") + " -> " + display_path(dir / "b"),
                                      "flush " + display_path(dir.path()),
                                      "replace " + display_path(dir / "f.tmp") + " -> " + display_path(dir / "f.json")};
    // Entry 1 is the flush; without it the rename and the replace remain, in that order.
    if (test_support::running_on_windows()) expected.erase(expected.begin() + 1);
    // The order counts too: the flush of the parent folder follows the rename, and nothing follows
    // the replace, where the hook threw.
    EXPECT_EQ(seen, expected);
    // The hook ran before the change, so its error leaves the temporary file in place and no
    // target.
    EXPECT_TRUE(test_support::exists(dir / "f.tmp"));
    EXPECT_FALSE(test_support::exists(dir / "f.json"));
}

}  // namespace
}  // namespace corvane
