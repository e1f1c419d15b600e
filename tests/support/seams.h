#pragma once
// The platform's test seams set for one scope and reset when it ends, also
// when an assertion leaves the scope early.
#include <string>
#include <utility>
#include <vector>

#include "platform/durable.h"
#include "platform/process.h"

namespace corvane::testing {

// The fault hook of platform/durable.h.
class ScopedHook {
public:
    explicit ScopedHook(FaultHook hook) { set_fault_hook(std::move(hook)); }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;
    ~ScopedHook() { set_fault_hook(nullptr); }
};

// The process list of platform/process.h: from `source`, or always `names`.
class ScopedProcessList {
public:
    explicit ScopedProcessList(ProcessListSource source) { set_process_list_source(std::move(source)); }
    explicit ScopedProcessList(std::vector<std::string> names)
        : ScopedProcessList([names = std::move(names)] { return names; }) {}
    ScopedProcessList(const ScopedProcessList&) = delete;
    ScopedProcessList& operator=(const ScopedProcessList&) = delete;
    ~ScopedProcessList() { set_process_list_source(nullptr); }
};

// No game running, as far as the guard can tell.
class NoGame : public ScopedProcessList {
public:
    NoGame() : ScopedProcessList(std::vector<std::string>{}) {}
};

}  // namespace corvane::testing
