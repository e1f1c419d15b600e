/*
 * Turns scan records into JSON and back. Reading is driven by a field table for each record:
 * read_record finds the values in an object or an array and hands each one, with its index in the
 * table, to a callback that stores it. The first mismatch throws, so a caller never receives a
 * half-filled record. A ScanResult is read by the same route, with each of its characters read as
 * a record of its own.
 */
#include "storage/scan_records.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/text.h"
#include "core/value_text.h"
#include "storage/record_fields.h"

namespace corvane {

namespace {

// The value found, as named in type mismatch messages.
std::string describe(const Json& v) {
    std::string kind(json_kind_name(v));
    switch (v.kind()) {
        case boost::json::kind::bool_: return fmt::format("{} `{}`", kind, v.get_bool());
        case boost::json::kind::int64: return fmt::format("{} `{}`", kind, v.get_int64());
        case boost::json::kind::uint64: return fmt::format("{} `{}`", kind, v.get_uint64());
        case boost::json::kind::double_:
            return fmt::format("{} `{}`", kind, fixed_float_text(v.get_double()));
        case boost::json::kind::string:
            return fmt::format("{} {}", kind, quoted_text(v.get_string()));
        // Null, arrays and objects are named by their kind alone, without their contents.
        default: return kind;
    }
}

[[noreturn]] void invalid_type(const Json& v, std::string_view expected) {
    fail(invalid_type_text(describe(v), expected));
}

std::string read_string(const Json& v) {
    if (!v.is_string()) invalid_type(v, expected_string);
    return std::string(v.get_string());
}

std::filesystem::path read_path(const Json& v) {
    if (!v.is_string()) invalid_type(v, expected_path);
    return std::filesystem::path(std::string(v.get_string()));
}

std::optional<std::string> read_optional_string(const Json& v) {
    // An explicit null reads the same as a missing member, which matches character_to_json writing
    // null for an absent name.
    if (v.is_null()) return std::nullopt;
    return read_string(v);
}

// The reference points into `v` and is valid only as long as `v` is.
const JsonArray& read_sequence(const Json& v) {
    if (!v.is_array()) invalid_type(v, "a sequence");
    return v.get_array();
}

// Reads a record from an object (members by key) or an array (fields by
// position), handing each field's value to `read_field` by field index.
void read_record(const Json& v, std::string_view record, std::span<const RecordField> fields,
                 const std::function<void(std::size_t, const Json&)>& read_field) {
    if (v.is_object()) {
        FieldsSeen seen(fields);
        for (const auto& kv : v.get_object()) {
            const std::size_t i = seen.index_of(kv.key());
            if (i == FieldsSeen::none) continue;
            seen.see(i);
            read_field(i, kv.value());
        }
        // Missing fields can be told only after the last member, so a value of the wrong kind is
        // reported ahead of a missing field.
        seen.require_all();
    } else if (v.is_array()) {
        // Position alone identifies a field here, so `optional` has no effect: a Character array
        // of four elements has those four read, then fails because the fifth is not there, even
        // though "name" may be missing from an object.
        const JsonArray& items = v.get_array();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= items.size())
                fail(invalid_length_text(items.size(),
                                         expected_record_length(record, fields.size())));
            read_field(i, items[i]);
        }
        // Checked after the fields are read, so a bad element is reported ahead of a surplus one.
        if (items.size() > fields.size())
            fail(invalid_length_text(items.size(), "fewer elements in array"));
    } else {
        invalid_type(v, expected_record(record));
    }
}

Json path_json(const std::filesystem::path& p) { return Json(strict_path_text(p)); }

}  // namespace

Json character_to_json(const Character& character) {
    JsonObject obj;
    // The order of these assignments sets the member order of the JSON form.
    obj["world"] = path_json(character.world);
    obj["save"] = path_json(character.save);
    obj["world_name"] = character.world_name;
    obj["name"] = character.name ? Json(*character.name) : Json(nullptr);
    obj["location"] = character.location;
    return obj;
}

Json scan_result_to_json(const ScanResult& result) {
    JsonArray characters;
    characters.reserve(result.characters.size());
    for (const Character& c : result.characters) characters.push_back(character_to_json(c));
    JsonArray errors;
    errors.reserve(result.errors.size());
    for (const std::string& e : result.errors) errors.emplace_back(e);
    JsonObject obj;
    obj["characters"] = std::move(characters);
    obj["errors"] = std::move(errors);
    return obj;
}

Character character_from_json(const Json& value) {
    // The position in this table is the index the switch below receives, so the two must change
    // together. An entry added at the end would get index 5 and land in the default case,
    // overwriting `location`.
    static constexpr std::array<RecordField, 5> fields{{{"world", false},
                                                  {"save", false},
                                                  {"world_name", false},
                                                  {"name", true},
                                                  {"location", false}}};
    Character c;
    read_record(value, "Character", fields, [&](std::size_t i, const Json& v) {
        switch (i) {
            case 0: c.world = read_path(v); break;
            case 1: c.save = read_path(v); break;
            case 2: c.world_name = read_string(v); break;
            case 3: c.name = read_optional_string(v); break;
            // Any JSON value is accepted here, null included, but an object without the member
            // still fails, as the field is not optional.
            default: c.location = v; break;
        }
    });
    return c;
}

// `settled` is not part of the JSON form and comes back empty, so a result that held settled
// transfers does not compare equal after being written and read back.
ScanResult scan_result_from_json(const Json& value) {
    static constexpr std::array<RecordField, 2> fields{{{"characters", false}, {"errors", false}}};
    ScanResult r;
    read_record(value, "ScanResult", fields, [&](std::size_t i, const Json& v) {
        // Both fields are arrays, so the kind is checked once, before the index decides where the
        // items go.
        const JsonArray& items = read_sequence(v);
        if (i == 0) {
            r.characters.clear();
            // Each item may itself be an object or an array, whichever form the outer record has.
            for (const Json& item : items) r.characters.push_back(character_from_json(item));
        } else {
            r.errors.clear();
            for (const Json& item : items) r.errors.push_back(read_string(item));
        }
    });
    return r;
}

}  // namespace corvane
