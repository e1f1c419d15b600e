#include "transfer/precheck.h"

#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "migration/migrate.h"
#include "platform/durable.h"
#include "storage/rel_path.h"
#include "storage/world_storage.h"
#include "storage/world_tree.h"
#include "transfer/guard.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view same_world = "来源与目标不能是同一世界";
constexpr std::string_view changed_during_precheck = "存档发生变化，请重新预检查";

std::mutex hook_mutex;
PrecheckHook& hook_slot() {
    static PrecheckHook hook;
    return hook;
}

void call_dry_run_hook() {
    PrecheckHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = hook_slot();
    }
    if (hook) hook();
}

// The canonical form of a world folder. A folder that is missing or out of
// reach is named, in the form the tree walk uses, with the system's error.
fs::path canonical_world(const fs::path& world) {
    try {
        return canonical_path(world);
    } catch (const Error& e) {
        throw Error(fmt::format("IO error for operation on {}", display_path(world)), e);
    }
}

// The migration with both storages kept to this scope: its writes stay in the
// target storage's memory and vanish with it.
MigrationReport dry_run(const CharacterRef& source, const CharacterRef& target,
                        const ContentOptions& options) {
    const WorldStorage source_storage = open_world_storage(source.world);
    WorldStorage target_storage = open_world_storage(target.world);
    return migrate_character(source_storage, target_storage, RelPath(source.save.string()),
                             RelPath(target.save.string()), options);
}

}  // namespace

void set_precheck_dry_run_hook(PrecheckHook hook) {
    std::lock_guard lock(hook_mutex);
    hook_slot() = std::move(hook);
}

PrecheckReport run_precheck(const CharacterRef& source, const CharacterRef& target,
                            const ContentOptions& options) {
    ensure_game_not_running();

    // The canonical forms only serve to recognise one world under two names;
    // everything else uses the paths as given.
    const fs::path canonical_source = canonical_world(source.world);
    const fs::path canonical_target = canonical_world(target.world);
    if (canonical_source == canonical_target) fail(std::string(same_world));

    PrecheckReport result;
    result.source = source;
    result.target = target;
    result.options = options;
    // Both worlds are fingerprinted at once; their results are taken source first.
    const std::vector<FingerprintResult> before = world_fingerprints({source.world, target.world});
    result.source_fingerprint = before[0].get();
    result.target_fingerprint = before[1].get();

    result.report = dry_run(source, target, options);
    call_dry_run_hook();

    const std::vector<FingerprintResult> after = world_fingerprints({source.world, target.world});
    if (after[0].get() != result.source_fingerprint) fail(std::string(changed_during_precheck));
    if (after[1].get() != result.target_fingerprint) fail(std::string(changed_during_precheck));
    return result;
}

}  // namespace corvane
