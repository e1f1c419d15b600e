#pragma once
// The field rules of the strict record readers. A record is read from an
// object (members by key, each at most once, other keys skipped, every field
// that is not optional required) or from an array (fields by position). The
// journal reader applies them to the parser's events as they come, the
// scan-record reader to a parsed value; both take the rules and their
// messages from here.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// What a field of the wrong kind is told it should have been.
inline constexpr std::string_view expected_path = "path string";
inline constexpr std::string_view expected_string = "a string";

struct RecordField {
    std::string_view key;
    // A missing member reads as absent instead of failing.
    bool optional = false;
};

// The expectation for a value that is not the record: "struct Journal".
std::string expected_record(std::string_view record);
// The expectation for an array of too few elements:
// "struct Journal with 5 elements".
std::string expected_record_length(std::string_view record, std::size_t fields);

// The fields of one object met so far.
class FieldsSeen {
public:
    explicit FieldsSeen(std::span<const RecordField> fields);

    // The index of the field named `key`, or none for a key to skip.
    std::size_t index_of(std::string_view key) const;
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // Marks field `index` as met. Throws Error("duplicate field `<key>`")
    // when it was met before.
    void see(std::size_t index);

    // Throws Error("missing field `<key>`") for the first field, in field
    // order, that was not met and is not optional.
    void require_all() const;

private:
    std::span<const RecordField> fields_;
    std::vector<bool> seen_;
};

}  // namespace corvane
