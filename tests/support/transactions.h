#pragma once
// The folders a journaled transaction leaves behind, and fault hooks that
// make it fail at a chosen change to the disk.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/durable.h"

namespace corvane::test_support {

// The transaction folder "velmora-backups" of the game folder `game`, by its
// resolved path (as the journal names it).
std::filesystem::path backups_folder(const std::filesystem::path& game);

// The names of the entries of `folder`, sorted; none when it is missing.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

// A hook that throws Error(message) at the n-th points (counted from 1) that
// begin with `head` and contain `part`.
FaultHook fail_at(std::string head, std::string part, std::vector<int> ns, std::string message);
// The same at the n-th point that begins with `head`.
inline FaultHook fail_at(std::string head, int n, std::string message) {
    return fail_at(std::move(head), "", {n}, std::move(message));
}

}  // namespace corvane::test_support
