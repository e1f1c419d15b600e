#pragma once
// Runs a piece of work in a child process of its own, so that its peak memory
// is its own: the parent stays small and every child starts from it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace corvane::bench {

struct Measure {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

// The wall time of `work` in a forked child and the child's peak resident
// memory (with that of any process it waited for). `ok` when the child
// exited with status 0, which is what `work` returns.
inline Measure in_child(const std::function<int()>& work) {
    Measure m;
    std::fflush(stdout);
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
    m.peak_kib = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

}  // namespace corvane::bench
