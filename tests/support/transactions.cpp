/*
 * Lists folder entries for tests and builds fault hooks that throw at chosen points, counting
 * matches as the hook is called.
 */
#include "support/transactions.h"

#include <algorithm>
#include <memory>

#include "core/error.h"
#include "platform/path_text.h"
#include "support/system.h"

namespace corvane::test_support {

std::filesystem::path backups_folder(const std::filesystem::path& game) {
    return canonical_path(game) / "velmora-backups";
}

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!test_support::exists(folder)) return names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(display_path(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

FaultHook fail_at(std::string head, std::string part, std::vector<int> ns, std::string message) {
    // Copies of the hook share this count, so numbering runs on across them. Points that don't
    // match aren't counted: with `ns` {1, 3}, the first and third matching points throw and the
    // second passes.
    auto count = std::make_shared<int>(0);
    return [=](std::string_view point) {
        if (!point.starts_with(head) || point.find(part) == std::string_view::npos) return;
        ++*count;
        if (std::find(ns.begin(), ns.end(), *count) != ns.end()) throw Error(message);
    };
}

}  // namespace corvane::test_support
