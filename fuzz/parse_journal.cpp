// Feeds arbitrary bytes to the journal reader, as recovery reads a journal
// file that a crash may have cut short or a hand may have edited: it must
// return a journal or throw corvane::Error, never crash. A journal it returns
// must write as text that reads back as the same journal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "storage/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    corvane::Journal journal;
    try {
        journal = corvane::parse_journal(text);
    } catch (const corvane::Error&) {
        return 0;
    }
    // Only a phase of its own text can be written.
    if (journal.phase == corvane::JournalPhase::unrecognised) return 0;
    try {
        if (corvane::parse_journal(corvane::journal_to_text(journal)) != journal) __builtin_trap();
    } catch (const corvane::Error&) {
        __builtin_trap();
    }
    return 0;
}
