#pragma once
// What the pre-check, the transfer and the recovery scan take from the system
// besides their arguments, handed down as one value. Every member left empty
// means the real behaviour, which is all production code ever uses; tests
// fill members to watch a run, break it at a chosen point, or stand in for
// the process list.
#include <functional>
#include <string>
#include <vector>

#include "platform/durable.h"
#include "platform/process.h"

namespace corvane {

struct TransferEnv {
    // Called before each change to the disk (platform/durable.h).
    FaultHook fault;
    // The process names the game guard reads; empty: the system's list.
    ProcessListSource process_list;
    // Called by the pre-check once its dry run has succeeded, before the worlds
    // are fingerprinted again.
    std::function<void()> after_dry_run;

    // A fresh snapshot of the process names, from `process_list` when set.
    std::vector<std::string> process_names() const {
        return process_list ? process_list() : corvane::process_names();
    }
};

}  // namespace corvane
