/*
 * Turns a transfer journal into JSON text and back, and stores it on disk. Writing goes through
 * journal_to_text into an atomic file replacement; reading passes the file's text to the journal
 * reader. One table of phase texts serves both directions, so a phase is read by the same word it
 * was written with.
 */
#include "storage/journal.h"

#include <array>
#include <utility>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "platform/path_text.h"
#include "storage/journal_reader.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Every phase that has a text, with it.
constexpr std::array<std::pair<JournalPhase, std::string_view>, 5> phase_texts{{
    {JournalPhase::staging, "staging"},
    {JournalPhase::prepared, "prepared"},
    {JournalPhase::backed_up, "backed_up"},
    {JournalPhase::complete, "complete"},
    {JournalPhase::rolled_back, "rolled_back"},
}};

}  // namespace

std::string_view journal_phase_text(JournalPhase phase) {
    for (const auto& [p, text] : phase_texts)
        if (p == phase) return text;
    return {};
}

// An unknown text is not an error here, so a journal with an unfamiliar phase can still be read.
JournalPhase journal_phase_of_text(std::string_view text) {
    for (const auto& [p, t] : phase_texts)
        if (t == text) return p;
    return JournalPhase::unrecognised;
}

std::string journal_to_text(const Journal& journal) {
    JsonObject obj;
    obj.reserve(5);
    // The strict conversion throws for a path with an unpaired surrogate; a lenient one would
    // record a different path.
    set_member(obj, "target", Json(strict_path_text(journal.target)));
    set_member(obj, "stage", Json(strict_path_text(journal.stage)));
    set_member(obj, "backup", Json(strict_path_text(journal.backup)));
    // Without this check the phase would be written as an empty string, since it has no row in the
    // table.
    if (journal.phase == JournalPhase::unrecognised) fail("unrecognised journal phase");
    set_member(obj, "phase", Json(journal_phase_text(journal.phase)));
    set_member(obj, "expected", Json(journal.expected));
    return to_pretty(Json(std::move(obj)));
}

Journal parse_journal(std::string_view text) { return read_journal_text(text); }

Journal read_journal(const fs::path& path) { return parse_journal(read_file(path)); }

void write_journal(const fs::path& path, const Journal& journal, const FaultHook& fault) {
    write_file_atomic(path, [&] { return journal_to_text(journal); }, fault);
}

}  // namespace corvane
