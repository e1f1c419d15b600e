/*
 * Answers from an installed source if there is one, else from the system, with a mutex guarding
 * the source.
 */
#include "platform/process.h"

#include <mutex>

#include "platform/system_processes.h"

namespace corvane {

namespace {

std::mutex source_mutex;
ProcessListSource& override_source() {
    static ProcessListSource source;
    return source;
}

}  // namespace

std::vector<std::string> process_names() {
    ProcessListSource source;
    {
        std::lock_guard lock(source_mutex);
        // Copied so the call runs unlocked; a source may then replace itself without deadlock.
        source = override_source();
    }
    if (source) return source();
    return system_process_names();
}

void set_process_list_source(ProcessListSource source) {
    std::lock_guard lock(source_mutex);
    override_source() = std::move(source);
}

}  // namespace corvane
