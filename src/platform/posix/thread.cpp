#include "platform/thread.h"

#include <pthread.h>

#include <system_error>

#include "core/error.h"

namespace corvane {

void set_current_thread_name(const char* name) { pthread_setname_np(pthread_self(), name); }

std::filesystem::path current_executable_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) fail(ec.message());
    return exe;
}

}  // namespace corvane
