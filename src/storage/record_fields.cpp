/*
 * Builds the expectation texts and tracks which fields one object has supplied. A reader looks a
 * key up with index_of, passes a found index to see, and calls require_all after the last member.
 */
#include "storage/record_fields.h"

#include <fmt/format.h>

#include "core/error.h"
#include "core/value_text.h"

namespace corvane {

std::string expected_record(std::string_view record) { return fmt::format("struct {}", record); }

std::string expected_record_length(std::string_view record, std::size_t fields) {
    return fmt::format("struct {} with {} elements", record, fields);
}

// The field table is viewed, not copied, so it must outlive this object.
FieldsSeen::FieldsSeen(std::span<const RecordField> fields)
    : fields_(fields), seen_(fields.size(), false) {}

std::size_t FieldsSeen::index_of(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].key == key) return i;
    return none;
}

// `none` must be filtered out first, as it would index past both tables.
void FieldsSeen::see(std::size_t index) {
    if (seen_[index]) fail(duplicate_field_text(fields_[index].key));
    seen_[index] = true;
}

void FieldsSeen::require_all() const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (!seen_[i] && !fields_[i].optional) fail(missing_field_text(fields_[i].key));
}

}  // namespace corvane
