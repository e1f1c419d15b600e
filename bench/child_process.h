#pragma once
// Runs a piece of work in a child process of its own, so that its peak memory
// and CPU time are its own: the parent stays small and every child starts
// from it. The machine is shared, so a figure means little alone: print it
// beside a floor measured in the same run (`print_beside`).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace corvane::bench {

struct Measure {
    double seconds = 0;
    // User plus system time of the child and of every process it waited for.
    double cpu_seconds = 0;
    // The largest resident size of the child or of any one process it waited
    // for (not their sum).
    long peak_kib = 0;
    bool ok = false;
};

// Measures `work` in a forked child. `ok` when the child exited with status 0,
// which is what `work` returns.
inline Measure in_child(const std::function<int()>& work) {
    Measure m;
    std::fflush(stdout);
    std::fflush(stderr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return m;
    if (pid == 0) {
        const int status = work();
        std::fflush(stdout);
        ::_exit(status);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    m.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    m.peak_kib = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// Measures a shell command line.
inline Measure in_shell(const std::string& line) {
    return in_child([&] {
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
}

// Measures this program run again with `args` (its own modes), so that the
// measured process starts fresh.
inline Measure in_self(const std::vector<std::string>& args) {
    return in_child([&] {
        std::vector<char*> argv;
        static char self_name[] = "bench";
        argv.push_back(self_name);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        return 127;
    });
}

// Quotes a path for a shell command line.
inline std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline double mib(long kib) { return static_cast<double>(kib) / 1024; }

// One line of a floor: "  <label>  wall, cpu, peak".
inline void print_floor(std::string_view label, const Measure& m) {
    fmt::print("  {:<34} {:7.2f} s wall {:7.2f} s cpu {:8.1f} MiB peak{}\n", label, m.seconds, m.cpu_seconds,
               mib(m.peak_kib), m.ok ? "" : " (FAILED)");
}

// One line of a measured operation and, below it, each figure as a multiple
// of every floor given.
struct Floor {
    std::string name;
    Measure measure;
};
inline void print_beside(std::string_view label, const Measure& m, const std::vector<Floor>& floors) {
    print_floor(label, m);
    if (!m.ok) return;
    for (const Floor& f : floors) {
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        fmt::print("  {:>34} {:7.2f} x wall {:7.2f} x cpu {:8.2f} x peak   of {}\n", "", ratio(m.seconds, f.measure.seconds),
                   ratio(m.cpu_seconds, f.measure.cpu_seconds),
                   ratio(static_cast<double>(m.peak_kib), static_cast<double>(f.measure.peak_kib)), f.name);
    }
}

}  // namespace corvane::bench
