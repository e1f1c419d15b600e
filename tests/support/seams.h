#pragma once
// Environments for the transfer layer's seams (transfer/transfer_env.h). Each
// is a plain value that a test hands to the call it is about: nothing is left
// set once the call returns, and tests running side by side share nothing.
#include <string>
#include <utility>
#include <vector>

#include "transfer/transfer_env.h"

namespace corvane::test_support {

// The process list from `source`, asked anew for each snapshot.
inline TransferEnv with_process_list(ProcessListSource source) {
    TransferEnv env;
    env.process_list = std::move(source);
    return env;
}

// The process list is always `names`.
inline TransferEnv with_processes(std::vector<std::string> names) {
    return with_process_list([names = std::move(names)] { return names; });
}

// No game running, as far as the guard can tell.
inline TransferEnv no_game() { return with_processes({}); }

// No game running, and `hook` sees every change to the disk.
inline TransferEnv with_fault_hook(FaultHook hook) {
    TransferEnv env = no_game();
    env.fault = std::move(hook);
    return env;
}

}  // namespace corvane::test_support
