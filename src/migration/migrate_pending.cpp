// Temporary: stands in for the migration driver until it is built.
#include "core/error.h"
#include "migration/migrate.h"

namespace corvane {

MigrationReport migrate_character(const WorldStorage&, WorldStorage&, const RelPath&, const RelPath&,
                                  const ContentOptions&) {
    fail("migration not built yet");
}

}  // namespace corvane
