#pragma once
// The journal of a transfer transaction: a small JSON record of where the
// target world, its staging copy and its backup lie and how far the
// transaction got. It is always replaced atomically on disk.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/durable.h"

namespace corvane {

// How far a transaction got. The file holds each phase as its text:
// "staging", "prepared", "backed_up", "complete", "rolled_back"; the last two
// are final. `unrecognised` stands for any other text found in a journal file:
// it reads, counts as not final, and cannot be written.
enum class JournalPhase { staging, prepared, backed_up, complete, rolled_back, unrecognised };

// The text of a phase; empty for `unrecognised`, which has none.
std::string_view journal_phase_text(JournalPhase phase);
// The phase a text names; `unrecognised` for any other text.
JournalPhase journal_phase_of_text(std::string_view text);

struct Journal {
    // The target world folder in canonical form.
    std::filesystem::path target;
    // The staging copy: "stage" in the transaction folder.
    std::filesystem::path stage;
    // Where commit moves the old target world: "original" in the transaction folder.
    std::filesystem::path backup;
    JournalPhase phase = JournalPhase::staging;
    // The target world's fingerprint text (a WorldFingerprint) as the pre-check
    // recorded it; commit refuses a target whose fingerprint is no longer this.
    std::string expected;

    bool operator==(const Journal&) const = default;
};

// The file form: one pretty-printed JSON object (two-blank indent) with the
// keys target, stage, backup, phase, expected, all strings, no final newline.
// Throws Error("path contains invalid UTF-8 characters") for a path that is
// not valid UTF-8, and Error("unrecognised journal phase") for that phase.
std::string journal_to_text(const Journal& journal);

// Reads a journal from its text: the object form (each of the five keys
// exactly once, other keys skipped) or the same five strings as an array in
// field order, with only whitespace around it. Throws Error describing the
// first fault, e.g. "missing field `phase`", "duplicate field `target`",
// "invalid type: integer `5`, expected a string",
// "invalid type: string \"x\", expected struct Journal", "trailing characters"
// (a sixth element); a text that is not JSON fails with the JSON parser's
// description ("syntax error", "incomplete JSON", "extra data").
Journal parse_journal(std::string_view text);

// Reads and parses the journal file at `path`.
Journal read_journal(const std::filesystem::path& path);

// Writes the journal file atomically: the text goes to a file of the same name
// with the extension "tmp", which is flushed and then moved over `path`; the
// folder is created when missing. Throws "missing parent" when `path` has no
// parent, "atomic rename failed: {os error}" when the final move fails, and
// other I/O errors as they come. A temporary file left by a failure stays and
// is truncated by the next write. `fault` sees the write's change points
// (write_file_atomic of platform/durable.h).
void write_journal(const std::filesystem::path& path, const Journal& journal, const FaultHook& fault = {});

}  // namespace corvane
