#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <system_error>

#include "core/error.h"

namespace corvane {

namespace {

// Kernel name of the process: the first 15 bytes of the name it was started
// under (or set for itself), followed by a newline in the file.
bool read_comm(const std::string& dir, std::string& out) {
    int fd = ::open((dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return false;
    std::string_view s(buf, static_cast<std::size_t>(n));
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    out.assign(s);
    return true;
}

// File name of the process's executable; fails for processes of other users
// and for kernel threads.
bool read_exe_name(const std::string& dir, std::string& out) {
    char buf[4096];
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
    std::string_view target(buf, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (target.size() > deleted.size() && target.ends_with(deleted))
        target.remove_suffix(deleted.size());
    auto slash = target.rfind('/');
    if (slash != std::string_view::npos) target.remove_prefix(slash + 1);
    out.assign(target);
    return true;
}

}  // namespace

std::vector<std::string> process_names() {
    std::vector<std::string> names;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return names;
    while (const dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] == '\0' || std::strspn(name, "0123456789") != std::strlen(name)) continue;
        const std::string dir = std::string("/proc/") + name;
        std::string exe, comm;
        const bool have_exe = read_exe_name(dir, exe);
        const bool have_comm = read_comm(dir, comm);
        if (have_exe) names.push_back(exe);
        if (have_comm && (!have_exe || comm != exe.substr(0, 15))) names.push_back(comm);
    }
    ::closedir(proc);
    return names;
}

std::filesystem::path current_executable_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) fail(ec.message());
    return exe;
}

}  // namespace corvane
