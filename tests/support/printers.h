#pragma once
// How test failure messages show the project's records.
#include <ostream>

#include "storage/journal.h"
#include "storage/rel_path.h"

namespace corvane {

// A RelPath by its text.
inline void PrintTo(const RelPath& path, std::ostream* os) { *os << '"' << path.text() << '"'; }

// A journal field by field.
inline void PrintTo(const Journal& j, std::ostream* os) {
    *os << "{" << j.target << ", " << j.stage << ", " << j.backup << ", " << journal_phase_text(j.phase) << ", "
        << j.expected << "}";
}

}  // namespace corvane
