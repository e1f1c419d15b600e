/*
 * Gives the tests their Windows means for child processes, time limits, raw file writes, system
 * error texts and odd file names. A child is this same executable, started again with a filter for
 * the current test and with its role and arguments in an environment variable. In the child the
 * test body runs anew until serve_child finds that variable, does the work and exits; in the
 * parent serve_child returns at once. The parent then learns the outcome from the exit code, where
 * one reserved value stands for a killed process.
 */
#include "support/system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/fs.h"
#include "platform/path_text.h"
#include "support/world_builder.h"

namespace corvane::test_support {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* child_variable = L"CORVANE_TEST_CHILD";
// Joins role and arguments into one value, so none of them may contain this character.
constexpr char argument_separator = '\x1f';
// The exit code of a process ended by kill_self.
constexpr UINT killed_code = 0xDEAD;

std::wstring widen(const std::string& text) { return path_from_utf8(text).native(); }
std::string narrow(const std::wstring& text) { return display_path(fs::path(text)); }

// Goes through io_error so that the text is formed by the program's own error code and can be
// compared with its messages.
std::string code_text(DWORD code) { return io_error(std::error_code(static_cast<int>(code), std::system_category())).full_text(); }

fs::path own_executable() {
    // The buffer is larger than a usual MAX_PATH one, so long paths fit; the returned length then
    // cuts off the unused zeros.
    std::wstring name(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    name.resize(n);
    return fs::path(name);
}

// Starts `program` running the current test again, with the child variable
// set to `role` and `args`.
PROCESS_INFORMATION start_again(const fs::path& program, const std::string& role,
                                const std::vector<std::string>& args) {
    // Null unless a test is running; without its name there would be no filter to give the child.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) throw std::runtime_error("run_child outside a test");
    std::string value = role;
    // Each argument gets a separator before it, so empty ones survive: role "r" with {"a", ""}
    // ends in a separator, and child_request splits it back into "r", "a" and "".
    for (const auto& a : args) value += argument_separator + a;
    std::wstring command = L"\"" + program.native() + L"\" --gtest_filter=" +
                           widen(std::string(test->test_suite_name()) + "." + test->name());

    // The handle must be inheritable, or the child could not use it as its standard output.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE null_out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = null_out;  // the child's test output is noise here
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);

    ::SetEnvironmentVariableW(child_variable, widen(value).c_str());
    PROCESS_INFORMATION info{};
    // The null environment argument gives the child a copy of this process's environment,
    // including the variable just set. It is removed right after the call, or child_request would
    // take the parent for a child too. The command is passed as a writable buffer because
    // CreateProcessW may modify it.
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                          &startup, &info);
    ::SetEnvironmentVariableW(child_variable, nullptr);
    if (null_out != INVALID_HANDLE_VALUE) ::CloseHandle(null_out);
    if (!started) throw std::runtime_error("CreateProcessW failed");
    return info;
}

// The role and arguments this process was started with, if it is a child.
bool child_request(std::string& role, std::vector<std::string>& args) {
    std::wstring value(32768, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(child_variable, value.data(), static_cast<DWORD>(value.size()));
    // Zero means the variable is unset or empty, the normal case in a parent. A result not below
    // the buffer size is the size needed, so the buffer holds no usable value.
    if (n == 0 || n >= value.size()) return false;
    value.resize(n);
    const std::string text = narrow(value);
    std::size_t start = 0;
    std::vector<std::string> parts;
    // Runs at least once and adds a part before it stops, so parts.front() below exists even when
    // there is no separator.
    for (;;) {
        const std::size_t end = text.find(argument_separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    role = parts.front();
    args.assign(parts.begin() + 1, parts.end());
    return true;
}

}  // namespace

bool running_on_windows() { return true; }

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::wstring name = path.native();
    // Extended-length paths are passed on by Windows without turning slashes into backslashes, so
    // it is done here.
    for (wchar_t& c : name)
        if (c == L'/') c = L'\\';
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + display_path(path));
    DWORD written = 0;
    // Empty input skips the write; `written` stays 0 and still equals the size, so the file is
    // left empty and counts as a success.
    const BOOL ok = bytes.empty() || ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(h);
    if (!ok || written != bytes.size()) throw std::runtime_error("cannot write " + display_path(path));
}

namespace {

VOID CALLBACK watchdog_fired(PVOID, BOOLEAN) {
    std::fputs("watchdog: the test took too long and is ended\n", stderr);
    // TerminateProcess runs no cleanup, so the message must be flushed before it.
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), 3);
}

}  // namespace

struct Watchdog::State {
    HANDLE timer;
};

Watchdog::Watchdog(unsigned seconds) {
    HANDLE timer = nullptr;
    // The due time is in milliseconds, and the period of 0 makes the timer fire once. The callback
    // runs on a pool thread, so it works even while the test's own thread is blocked.
    if (!::CreateTimerQueueTimer(&timer, nullptr, watchdog_fired, nullptr, seconds * 1000, 0, WT_EXECUTEONLYONCE))
        throw std::runtime_error("CreateTimerQueueTimer failed");
    state_ = std::make_unique<State>(State{timer});
}

Watchdog::~Watchdog() {
    // Waits for a callback that has already begun.
    ::DeleteTimerQueueTimer(nullptr, state_->timer, INVALID_HANDLE_VALUE);
}

Unchangeable::Unchangeable(fs::path path)
    : path_(std::move(path)), reason_("Windows has no immutable attribute") {}

Unchangeable::~Unchangeable() = default;

std::string make_special_file(const fs::path&, SpecialFile) {
    // Named pipes and devices live in the system's own name spaces (\\.\),
    // never inside a folder.
    return "Windows has no special files inside folders";
}

unsigned long long own_process_id() { return ::GetCurrentProcessId(); }

// Empty when the function is missing, the call fails or there is no description. The system
// allocates the text, so it is copied before LocalFree releases it.
std::string current_thread_name() {
    // Looked up at run time, as the platform layer looks up its counterpart.
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto get_description = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (get_description == nullptr) return {};
    PWSTR description = nullptr;
    if (FAILED(get_description(::GetCurrentThread(), &description)) || description == nullptr) return {};
    std::string name = narrow(description);
    ::LocalFree(description);
    return name;
}

fs::path make_temp_dir() {
    static unsigned counter = 0;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path candidate = base / widen("corvane-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                                std::to_string(++counter) + "-" + std::to_string(::GetTickCount64()));
        // Creation fails if the folder already exists, so success proves that this call made it. A
        // failure tries the next counter value.
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
    }
    throw std::runtime_error("cannot make a temporary folder");
}

std::string system_error_text(SystemError error) {
    switch (error) {
        case SystemError::no_such_file: return code_text(ERROR_FILE_NOT_FOUND);
        case SystemError::no_such_folder: return code_text(ERROR_PATH_NOT_FOUND);
        case SystemError::already_exists: return code_text(ERROR_ALREADY_EXISTS);
        case SystemError::file_exists: return code_text(ERROR_FILE_EXISTS);
        case SystemError::not_a_folder: return code_text(ERROR_DIRECTORY);
        // Opening a folder as if it were a file is reported by Windows as access denied.
        case SystemError::is_a_folder: return code_text(ERROR_ACCESS_DENIED);
        case SystemError::lock_held: return code_text(ERROR_SHARING_VIOLATION);
        case SystemError::not_empty: return code_text(ERROR_DIR_NOT_EMPTY);
    }
    return {};
}

std::vector<std::error_code> disk_full_codes() {
    return {std::error_code(ERROR_DISK_FULL, std::system_category()),
            std::error_code(ERROR_HANDLE_DISK_FULL, std::system_category())};
}

fs::path path_with_invalid_name(const fs::path& folder, std::string_view suffix) {
    std::wstring name = L"bad";
    // A high surrogate with no low one after it: Windows takes it in a file name, but it is not
    // valid UTF-16.
    name += static_cast<wchar_t>(0xD800);
    name += widen(std::string(suffix));
    return folder / fs::path(name);
}

// The three bytes are 0xD800 put through the UTF-8 bit pattern: 1110'1101, 10'100000, 10'000000.
std::string invalid_name_text() { return "bad\xED\xA0\x80"; }

bool invalid_names_can_be_made() {
    // Tried once per process by really creating such a file; later calls reuse the answer.
    static const bool can = [] {
        const fs::path folder = make_temp_dir();
        const fs::path file = path_with_invalid_name(folder);
        const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        const bool made = h != INVALID_HANDLE_VALUE;
        if (made) {
            ::CloseHandle(h);
            ::DeleteFileW(file.c_str());
        }
        ::RemoveDirectoryW(folder.c_str());
        return made;
    }();
    return can;
}

struct Child::State {
    HANDLE process;
};

Child::Child(const std::string& role, const std::vector<std::string>& args, const ChildWork&) {
    // A child that reaches here runs a test that did not call serve_child
    // first: starting yet another copy would never end.
    std::string own_role;
    std::vector<std::string> own_args;
    if (child_request(own_role, own_args))
        throw std::runtime_error("run_child in a child process: the test must call serve_child(\"" + role + "\") first");
    PROCESS_INFORMATION info = start_again(own_executable(), role, args);
    ::CloseHandle(info.hThread);
    // The process handle is kept for wait(), which closes it; the thread handle has no further
    // use.
    state_ = std::make_unique<State>(State{info.hProcess});
}

Child::~Child() {
    // Waiting here keeps the child from outliving the object and closes its handle.
    if (!waited_) wait();
}

ChildEnd Child::wait() {
    // The handle is closed by the first call, so later calls return the stored end.
    if (waited_) return end_;
    waited_ = true;
    const HANDLE process = state_->process;
    // A child that blocks is ended rather than hanging the test.
    if (::WaitForSingleObject(process, 300000) != WAIT_OBJECT_0) ::TerminateProcess(process, killed_code);
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    // The same code marks a child ended by kill_self and one ended by the timeout above; exit_code
    // is set just for other ends.
    end_.killed = code == killed_code;
    if (!end_.killed) end_.exit_code = static_cast<int>(code);
    return end_;
}

void serve_child(const std::string& role, const ChildWork& work) {
    std::string requested;
    std::vector<std::string> args;
    if (!child_request(requested, args)) return;
    // Checked before the role comparison, so a NamedProcess child is served whichever role the
    // test names.
    if (requested == named_process_role) {
        // Tells the parent it runs, then waits to be ended.
        if (!args.empty()) {
            if (std::FILE* f = _wfopen(widen(args[0]).c_str(), L"wb")) std::fclose(f);
        }
        for (;;) ::Sleep(1000);
    }
    if (requested != role) return;
    // Stays 2 when `work` throws, so the parent sees a failure code.
    int code = 2;
    try {
        code = work(args);
    } catch (...) {
    }
    // ExitProcess keeps the rest of the test body from running in the child; buffered output is
    // flushed first.
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(code));
}

void kill_self() {
    ::TerminateProcess(::GetCurrentProcess(), killed_code);
    for (;;) ::Sleep(1000);
}

struct NamedProcess::State {
    HANDLE process;
};

NamedProcess::NamedProcess(const fs::path& folder, const std::string& name) {
    const fs::path program = folder / widen(name + ".exe");
    // TRUE makes the copy fail if the program already exists, rather than replace it.
    if (!::CopyFileW(own_executable().c_str(), program.c_str(), TRUE)) throw std::runtime_error("CopyFileW failed");
    const fs::path ready = folder / widen(name + ".ready");
    PROCESS_INFORMATION info = start_again(program, named_process_role, {display_path(ready)});
    ::CloseHandle(info.hThread);
    state_ = std::make_unique<State>(State{info.hProcess});
    // Gives the child up to 600 × 100 ms, about a minute, to create the ready file. The running
    // test must reach serve_child for that to happen.
    for (int i = 0; i < 600 && !is_file(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Waits for the real end, since Windows refuses to delete the program file while it runs, and its
// folder could not be removed.
NamedProcess::~NamedProcess() {
    ::TerminateProcess(state_->process, 0);
    ::WaitForSingleObject(state_->process, INFINITE);
    ::CloseHandle(state_->process);
}

}  // namespace corvane::test_support
