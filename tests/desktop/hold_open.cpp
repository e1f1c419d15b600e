// Preloaded into the window under test (LD_PRELOAD): an open of a file whose
// name is $CORVANE_HELD_NAME waits until the test writes one byte into the
// FIFO $CORVANE_HELD_RELEASE, then goes on as usual. The tool never blocks on
// a file itself, so this is how the test keeps a scan busy for as long as it
// needs.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool is_held(const char* path) {
    const char* name = std::getenv("CORVANE_HELD_NAME");
    if (name == nullptr || path == nullptr) return false;
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}

void wait_for_release(const char* path) {
    const char* release = std::getenv("CORVANE_HELD_RELEASE");
    if (release == nullptr || !is_held(path)) return;
    static const OpenFn real_open = next<OpenFn>("open");
    const int fd = real_open(release, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char byte;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

// What every wrapper does before it calls the real function: waits while
// `path` is held, and returns the mode argument (present only when the flags
// create a file).
mode_t hold_then_mode(const char* path, int flags, std::va_list args) {
    wait_for_release(path);
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    const mode_t mode = hold_then_mode(path, flags, args);
    va_end(args);
    static const OpenFn real = next<OpenFn>("open");
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    const mode_t mode = hold_then_mode(path, flags, args);
    va_end(args);
    static const OpenFn real = next<OpenFn>("open64");
    return real(path, flags, mode);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    const mode_t mode = hold_then_mode(path, flags, args);
    va_end(args);
    static const OpenAtFn real = next<OpenAtFn>("openat");
    return real(dir, path, flags, mode);
}
