#pragma once
// What differs between the systems the tests run on, behind one interface:
// the system's texts for common errors, names that are not valid Unicode, and
// child processes.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane::test_support {

bool running_on_windows();

// `text` with every "/" replaced by the system's separator: how a path
// written with "/" in a test reads when the system builds it.
std::string native_separators(std::string text);
std::vector<std::string> native_separators(std::vector<std::string> texts);
// The system's id of this process.
unsigned long long own_process_id();
// The name the system keeps for the calling thread ("" when it has none).
std::string current_thread_name();

// Whether something is at `path`, and whether it is a folder (links
// followed); through the platform layer, which also takes extended-length
// paths that std::filesystem cannot.
bool exists(const std::filesystem::path& path);
bool is_folder(const std::filesystem::path& path);

// Writes bytes to a file without flushing (tests' fixtures), creating or
// truncating it; extended-length paths work too.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

// A new, empty folder below the system's temporary folder.
std::filesystem::path make_temp_dir();

// A file or folder that nothing may change while the object lives: on Linux
// the file system's immutable attribute, which holds for root too (renaming
// the folder, or anything in it, fails with "Operation not permitted").
// Where the attribute cannot be set, reason() says why. Windows has none.
class Unchangeable {
public:
    explicit Unchangeable(std::filesystem::path path);
    Unchangeable(const Unchangeable&) = delete;
    Unchangeable& operator=(const Unchangeable&) = delete;
    ~Unchangeable();

    // "" when the attribute is set.
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path path_;
    std::string reason_;
};

// The errors whose system text tests compare with.
enum class SystemError {
    no_such_file,    // opening a missing file
    no_such_folder,  // a missing folder on the way to a file
    already_exists,  // renaming a folder onto a name that exists
    file_exists,     // copying a file onto a name that exists
    not_a_folder,    // listing or descending into a plain file
    is_a_folder,     // reading a folder as a file, or moving a file over it
    lock_held,       // taking a lock file that another holder has
    not_empty,       // removing a folder that holds something
};
// The error's text as the platform layer reports it: "<text> (os error <n>)".
std::string system_error_text(SystemError error);
// The system's error codes for a full disk, in the category its errors use.
std::vector<std::error_code> disk_full_codes();

// A path whose last name is "bad", then one unit that is not valid Unicode (a
// byte 0xFF on Linux, an unpaired surrogate on Windows), then `suffix`. Shown
// to a person the name reads "bad\uFFFD<suffix>".
std::filesystem::path path_with_invalid_name(const std::filesystem::path& folder = {}, std::string_view suffix = {});
// The text that list_directory gives for the name of path_with_invalid_name
// (without suffix): Linux's bytes, on Windows the surrogate in its three-byte form.
std::string invalid_name_text();
// Whether files with such names can be made here. Linux and Windows allow
// them, but Wine, where the Windows tests run, refuses a name holding an
// unpaired surrogate (it keeps names as UTF-8 on the host).
bool invalid_names_can_be_made();

// Child processes. A test that starts children runs its child's work in a
// function of text arguments only, and calls serve_child first thing:
//
//     TEST(Suite, Name) {
//         test_support::serve_child("role", work);
//         ...
//         ChildEnd end = test_support::run_child("role", {"arg"}, work);
//
// On Linux run_child forks and runs `work` in the copy; on Windows it starts
// this test again in a new process of the same executable, where serve_child
// runs `work` and ends the process with its result.
using ChildWork = std::function<int(const std::vector<std::string>& args)>;
struct ChildEnd {
    bool killed = false;  // ended by kill_self (or killed from outside)
    int exit_code = -1;   // when not killed
};
// Starts the child at once; wait() returns how it ended (the destructor waits
// too when wait() was not called).
class Child {
public:
    Child(const std::string& role, const std::vector<std::string>& args, const ChildWork& work);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ChildEnd wait();

private:
    // The system's hold on the child; each system's file defines it.
    struct State;
    std::unique_ptr<State> state_;
    bool waited_ = false;
    ChildEnd end_;
};
inline ChildEnd run_child(const std::string& role, const std::vector<std::string>& args, const ChildWork& work) {
    return Child(role, args, work).wait();
}
// Waits until a file exists at `path` (another process's signal); false when
// it did not appear within a minute.
bool wait_for_file(const std::filesystem::path& path);
void serve_child(const std::string& role, const ChildWork& work);
// Ends the calling process at once, as a crash or a kill would.
[[noreturn]] void kill_self();

// A harmless process whose executable file is `name` (on Windows with ".exe"
// added), running until the object is destroyed. On Windows the test that
// starts it must call serve_child(named_process_role, {}) first thing.
inline constexpr const char* named_process_role = "named-process";
class NamedProcess {
public:
    NamedProcess(const std::filesystem::path& folder, const std::string& name);
    ~NamedProcess();
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

private:
    // The system's hold on the process; each system's file defines it.
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane::test_support
