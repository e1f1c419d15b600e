#include "transfer/precheck.h"

#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/parallel.h"
#include "core/text.h"
#include "migration/migrate.h"
#include "platform/durable.h"
#include "storage/rel_path.h"
#include "storage/world_storage.h"
#include "storage/world_tree.h"
#include "transfer/guard.h"
#include "platform/path_text.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view same_world = "来源与目标不能是同一世界";
constexpr std::string_view changed_during_precheck = "存档发生变化，请重新预检查";

// The canonical form of a world folder. A folder that is missing or out of
// reach is named, in the form the tree walk uses, with the system's error.
fs::path canonical_world(const fs::path& world) {
    try {
        return canonical_path(world);
    } catch (const Error& e) {
        throw Error(fmt::format("IO error for operation on {}", display_path(world)), e);
    }
}

// The storages of the dry run: its writes stay in the target storage's
// memory and vanish with it.
struct DryRunStorages {
    std::optional<WorldStorage> source;
    std::optional<WorldStorage> target;
};

MigrationReport dry_run(const CharacterRef& source, const CharacterRef& target, const ContentOptions& options,
                        DryRunStorages& storages) {
    const WorldStorage& source_storage = storages.source.emplace(open_world_storage(source.world));
    WorldStorage& target_storage = storages.target.emplace(open_world_storage(target.world));
    return migrate_character(source_storage, target_storage, RelPath(display_path(source.save)),
                             RelPath(display_path(target.save)), options);
}

}  // namespace

PrecheckReport run_precheck(const CharacterRef& source, const CharacterRef& target,
                            const ContentOptions& options, const TransferEnv& env) {
    ensure_game_not_running(env);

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
    const std::vector<Outcome<FingerprintedWorld>> before = world_fingerprints({source.world, target.world});
    result.source_fingerprint = before[0].get().fingerprint;
    result.target_fingerprint = before[1].get().fingerprint;

    DryRunStorages storages;
    result.report = dry_run(source, target, options, storages);
    if (env.after_dry_run) env.after_dry_run();

    // Whether the fingerprints would still be the same, checked file by file
    // on every core, source first; the dry run's memory is released beside it.
    std::vector<Outcome<bool>> after;
    parallel_for(2, [&](std::size_t task) {
        if (task == 0) {
            after = worlds_unchanged({{source.world, &before[0].get().files}, {target.world, &before[1].get().files}});
        } else {
            storages = DryRunStorages{};
        }
    });
    if (!after[0].get()) fail(std::string(changed_during_precheck));
    if (!after[1].get()) fail(std::string(changed_during_precheck));
    return result;
}

}  // namespace corvane
