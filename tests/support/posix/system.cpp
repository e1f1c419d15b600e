/*
 * Implements the tests' system interface with direct Linux calls. Where privileges or the file
 * system may refuse, as for the immutable attribute and special files, the reason comes back as
 * text; other failed setup throws. Child forks and runs its work in the copy, while NamedProcess
 * spawns a separate program; both hold a pid that has to be waited for before the object is gone.
 */
#include "support/system.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/parallel.h"
#include "support/world_builder.h"

extern char** environ;

namespace corvane::test_support {

namespace fs = std::filesystem;

bool running_on_windows() { return false; }

namespace {

// Sets or clears the immutable attribute of `path`; "" or why it failed.
std::string set_immutable(const fs::path& path, bool immutable) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a fifo; read access is
    // enough for the flag calls.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    int flags = 0;
    std::string reason;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        reason = std::strerror(errno);
    } else {
        // Only one bit changes in the flags just read, so the file's other attributes survive.
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) reason = std::strerror(errno);
    }
    ::close(fd);
    return reason;
}

}  // namespace

Unchangeable::Unchangeable(fs::path path) : path_(std::move(path)) {
    reason_ = set_immutable(path_, true);
    if (!reason_.empty()) reason_ = "cannot make " + path_.string() + " immutable: " + reason_;
}

Unchangeable::~Unchangeable() {
    // Clears the attribute only if the constructor set it. Until then the path cannot be deleted,
    // so a temporary folder around it must be destroyed after this object.
    if (reason_.empty()) set_immutable(path_, false);
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// alarm() keeps nothing.
struct Watchdog::State {};

// A process has a single alarm timer: a second Watchdog would replace this deadline, and the end
// of either cancels it. On expiry SIGALRM ends the whole process by default.
Watchdog::Watchdog(unsigned seconds) { ::alarm(seconds); }

Watchdog::~Watchdog() { ::alarm(0); }

// Returns "" on success. A device node normally needs root where a fifo does not, so refusal is an
// answer for the caller.
std::string make_special_file(const fs::path& path, SpecialFile kind) {
    const int rc = kind == SpecialFile::fifo ? ::mkfifo(path.c_str(), 0666)
                                             : ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5));
    if (rc == 0) return "";
    return fmt::format("cannot make {}: {}", path.string(), std::strerror(errno));
}

unsigned long long own_process_id() { return static_cast<unsigned long long>(::getpid()); }

std::string current_thread_name() {
    // Linux thread names have at most 15 characters and a terminator, so the buffer is large
    // enough.
    char name[32] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

fs::path make_temp_dir() {
    // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds the
    // new folder's path.
    std::string pattern = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string system_error_text(SystemError error) {
    switch (error) {
        case SystemError::no_such_file:
        case SystemError::no_such_folder: return "No such file or directory (os error 2)";
        case SystemError::already_exists:
        case SystemError::file_exists: return "File exists (os error 17)";
        case SystemError::not_a_folder: return "Not a directory (os error 20)";
        case SystemError::is_a_folder: return "Is a directory (os error 21)";
        case SystemError::lock_held: return "Resource temporarily unavailable (os error 11)";
        case SystemError::not_empty: return "Directory not empty (os error 39)";
    }
    return {};
}

std::vector<std::error_code> disk_full_codes() { return {std::error_code(ENOSPC, std::system_category())}; }

bool invalid_names_can_be_made() { return true; }

std::string invalid_name_text() { return "bad\xFF"; }

fs::path path_with_invalid_name(const fs::path& folder, std::string_view suffix) {
    return folder / (std::string("bad\xFF") + std::string(suffix));
}

struct Child::State {
    pid_t pid;
};

// The role goes unused because the forked copy already has `work` in memory.
Child::Child(const std::string&, const std::vector<std::string>& args, const ChildWork& work) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // A child that blocks is ended rather than hanging the test.
        ::alarm(120);
        // fork carries over only the calling thread, so the parent's other threads do not exist
        // here; this has to come before the work starts.
        run_alone_after_fork();
        // Stays 2 when the work throws, since an exception must not unwind into the copied test
        // code. Leaving by _exit also skips destructors and exit handlers that would act on things
        // the parent still uses.
        int code = 2;
        try {
            code = work(args);
        } catch (...) {
        }
        ::_exit(code);
    }
    state_ = std::make_unique<State>(State{child});
}

Child::~Child() {
    if (!waited_) wait();
}

ChildEnd Child::wait() {
    if (waited_) return end_;
    // Set before waitpid, so the destructor does not wait a second time after a failure here.
    waited_ = true;
    int status = 0;
    if (::waitpid(state_->pid, &status, 0) != state_->pid)
        throw std::runtime_error("waitpid failed");
    end_.killed = WIFSIGNALED(status);
    // The system keeps only the low 8 bits: work that returns 256 reads as 0. After a signal
    // exit_code stays -1.
    if (WIFEXITED(status)) end_.exit_code = WEXITSTATUS(status);
    return end_;
}

void serve_child(const std::string&, const ChildWork&) {}

// SIGKILL cannot be caught, so nothing is unwound or flushed, and Child::wait() reports `killed`.
void kill_self() {
    ::raise(SIGKILL);
    ::_exit(137);
}

struct NamedProcess::State {
    pid_t pid;
};

NamedProcess::NamedProcess(const fs::path& folder, const std::string& name) {
    const fs::path program = folder / name;
    // Linux names a process after its executable file, so a copy of sleep under `name` shows up
    // under that name, cut to 15 characters.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    std::string path = program.string();
    // Should the test die before the destructor runs, the process still ends by itself after two
    // minutes.
    std::string seconds = "120";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns once the new program has been loaded, so its name
    // is already in the process list.
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("posix_spawn failed");
    state_ = std::make_unique<State>(State{pid});
}

NamedProcess::~NamedProcess() {
    ::kill(state_->pid, SIGKILL);
    // A killed child stays in the process list as a zombie until it is waited for.
    int status = 0;
    ::waitpid(state_->pid, &status, 0);
}

}  // namespace corvane::test_support
