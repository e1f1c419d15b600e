/*
 * Puts the source and target worlds on disk, packs a pre-check into text arguments and back, and
 * works out the fingerprint a transfer should end with. The worlds must be written before anything
 * here takes a fingerprint, since fingerprints are taken from the folders.
 */
#include "support/transfer_saves.h"

#include "migration/migrate.h"
#include "storage/world_storage.h"

namespace corvane::test_support {

void TransferSaves::write() const {
    source.write_to(source_path());
    target.write_to(target_path());
}

PrecheckedTransfer TransferSaves::prechecked(const ContentOptions& options) const {
    return PrecheckedTransfer{source_ref(), target_ref(), world_fingerprint(source_path()),
                              world_fingerprint(target_path()), options};
}

std::vector<std::string> precheck_args(const PrecheckedTransfer& precheck, const std::vector<std::string>& more) {
    // The order of these six is the contract with precheck_from_args, which reads them by index;
    // `more` therefore starts at index 6.
    std::vector<std::string> args{display_path(precheck.source.world), display_path(precheck.source.save),
                                  display_path(precheck.target.world), display_path(precheck.target.save),
                                  precheck.source_fingerprint,         precheck.target_fingerprint};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

PrecheckedTransfer precheck_from_args(const std::vector<std::string>& args, const ContentOptions& options) {
    // Needs at least six arguments, as no size is checked.
    return PrecheckedTransfer{{path_from_utf8(args[0]), path_from_utf8(args[1])},
                              {path_from_utf8(args[2]), path_from_utf8(args[3])},
                              args[4],
                              args[5],
                              options};
}

WorldFingerprint migrated_fingerprint(const TransferSaves& saves, const ContentOptions& options) {
    TempDir dir;
    // Migrating a copy leaves the target world itself unchanged. The archives must be written
    // before the fingerprint, which is taken from the copy's folder.
    copy_tree(saves.target_path(), dir / "copy");
    const WorldStorage source = open_world_storage(saves.source_path());
    WorldStorage copy = open_world_storage(dir / "copy");
    migrate_character(source, copy, saves.source.save, saves.target.save, options);
    write_changed_archives(copy);
    return world_fingerprint(dir / "copy");
}

}  // namespace corvane::test_support
