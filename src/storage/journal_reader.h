#pragma once
// The strict reader of a journal's text. Recovery reads whatever a crash or a
// hand left in a journal file: the text goes through the JSON layer's parser
// as a stream of events (core/json_events.h), and the reader applies the
// journal's field rules to them as they come, so the first fault in the text
// is the one named. A value of the wrong kind fails with the JSON layer's type
// error, "invalid type: integer `5`, expected a string"; a text that is not
// JSON fails with the parser's own description. The field rules it shares
// with the scan records are in record_fields.h.
#include <string_view>

#include "storage/journal.h"

namespace corvane {

// The journal the whole text holds (see parse_journal). Throws Error
// describing the first fault.
Journal read_journal_text(std::string_view text);

}  // namespace corvane
