// Placeholders so that the window links before the pre-check and the transfer
// runner exist. Both refuse until they are implemented.
#include "core/error.h"
#include "transfer/precheck.h"
#include "transfer/transfer_runner.h"

namespace corvane {

PrecheckReport run_precheck(const CharacterRef&, const CharacterRef&, const ContentOptions&) {
    fail("not built yet");
}

TransferOutcome run_transfer(const PrecheckedTransfer&, const std::filesystem::path&,
                             ProgressReporter&) {
    fail("not built yet");
}

}  // namespace corvane
