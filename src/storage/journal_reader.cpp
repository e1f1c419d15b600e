#include "storage/journal_reader.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/error.h"
#include "core/json.h"
#include "core/json_events.h"
#include "core/value_text.h"
#include "platform/path_text.h"
#include "storage/record_fields.h"

namespace corvane {

namespace {

constexpr std::string_view record_name = "Journal";
// In field order: the array form takes them by position.
constexpr std::array<RecordField, 5> journal_fields{
    {{"target"}, {"stage"}, {"backup"}, {"phase"}, {"expected"}}};

// What the field at `index` is told it should have been.
std::string_view field_expectation(std::size_t index) {
    return index < 3 ? expected_path : expected_string;
}

// A number, boolean or null as named in a type error: "integer `5`",
// "floating point `1.5`", "boolean `true`", "null". `text` is a number's text.
std::string describe_scalar(const Json& v, std::string_view text) {
    std::string_view kind = json_kind_name(v);
    switch (v.kind()) {
        case boost::json::kind::bool_: return fmt::format("{} `{}`", kind, v.get_bool());
        case boost::json::kind::int64:
            // "-0" is the integer 0 to the parser, but names the float it is.
            if (v.get_int64() == 0 && text.starts_with('-')) return describe_scalar(Json(-0.0), text);
            return fmt::format("{} `{}`", kind, v.get_int64());
        case boost::json::kind::uint64: return fmt::format("{} `{}`", kind, v.get_uint64());
        case boost::json::kind::double_:
            // Too large a number has no value to name.
            if (std::isinf(v.get_double())) fail("number out of range");
            return fmt::format("{} `{}`", kind, general_float_text(v.get_double()));
        default: return std::string(kind);
    }
}

// The journal's rules applied to the events of its text. Depth 0 is outside
// the record, depth 1 inside it; anything deeper belongs to the value of a
// key that is not a field and is passed over.
class JournalEvents {
public:
    void object_begin() { begin(true); }
    void array_begin() { begin(false); }
    void object_end() { end(); }
    void array_end() { end(); }

    void key(std::string_view key) {
        if (depth_ != 1) return;
        field_ = seen_.index_of(key);
        if (field_ != FieldsSeen::none) seen_.see(field_);
    }

    void string(std::string_view text) {
        if (depth_ == 0) fail(invalid_type_text("string " + quoted_text(text), expected_record(record_name)));
        if (depth_ != 1) return;
        const std::size_t index = next_field();
        if (index != FieldsSeen::none) set_field(index, text);
    }

    void scalar(const Json& v, std::string_view text) {
        if (depth_ == 0) fail(invalid_type_text(describe_scalar(v, text), expected_record(record_name)));
        if (depth_ != 1) return;
        const std::size_t index = next_field();
        if (index != FieldsSeen::none)
            fail(invalid_type_text(describe_scalar(v, text), field_expectation(index)));
    }

    Journal& journal() { return journal_; }

private:
    void begin(bool object) {
        if (depth_ == 0) {
            object_form_ = object;
        } else if (depth_ == 1) {
            const std::size_t index = next_field();
            if (index != FieldsSeen::none)
                fail(invalid_type_text(object ? "map" : "sequence", field_expectation(index)));
        }
        ++depth_;
    }

    void end() {
        if (--depth_ != 0) return;
        if (object_form_) {
            seen_.require_all();
        } else if (elements_ < journal_fields.size()) {
            fail(invalid_length_text(elements_, expected_record_length(record_name, journal_fields.size())));
        }
    }

    // The field that the value starting now belongs to, or none for the
    // value of a key to pass over.
    std::size_t next_field() {
        if (object_form_) return std::exchange(field_, FieldsSeen::none);
        if (elements_ == journal_fields.size()) fail("trailing characters");
        return elements_++;
    }

    void set_field(std::size_t index, std::string_view value) {
        switch (index) {
            case 0: journal_.target = path_from_utf8(value); break;
            case 1: journal_.stage = path_from_utf8(value); break;
            case 2: journal_.backup = path_from_utf8(value); break;
            case 3: journal_.phase = journal_phase_of_text(value); break;
            default: journal_.expected = std::string(value); break;
        }
    }

    Journal journal_;
    FieldsSeen seen_{journal_fields};
    std::size_t depth_ = 0;
    bool object_form_ = false;
    // Object form: the field whose key came last, or none.
    std::size_t field_ = FieldsSeen::none;
    // Array form: the elements read so far.
    std::size_t elements_ = 0;
};

}  // namespace

Journal read_journal_text(std::string_view text) {
    JournalEvents events;
    read_json_events(text, events, false);
    return std::move(events.journal());
}

}  // namespace corvane
