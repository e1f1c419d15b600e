#include "support/transfer_saves.h"

#include "migration/migrate.h"
#include "storage/world_storage.h"

namespace corvane::testing {

void TransferSaves::write() const {
    source.write_to(source_path());
    target.write_to(target_path());
}

PrecheckedTransfer TransferSaves::prechecked(const ContentOptions& options) const {
    return PrecheckedTransfer{source_ref(), target_ref(), world_fingerprint(source_path()),
                              world_fingerprint(target_path()), options};
}

WorldFingerprint migrated_fingerprint(const TransferSaves& saves, const ContentOptions& options) {
    TempDir dir;
    copy_tree(saves.target_path(), dir / "copy");
    const WorldStorage source = open_world_storage(saves.source_path());
    WorldStorage copy = open_world_storage(dir / "copy");
    migrate_character(source, copy, saves.source.save, saves.target.save, options);
    write_changed_archives(copy);
    return world_fingerprint(dir / "copy");
}

}  // namespace corvane::testing
