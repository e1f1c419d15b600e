#pragma once
// The strict reader of a journal's text. Recovery reads whatever a crash or a
// hand left in a journal file, so the reader takes the text byte by byte and
// names the first fault with the wording of the JSON layer's typed reader:
// "EOF while parsing a string", "invalid type: integer `5`, expected a string".
// The field rules it shares with the scan records are in record_fields.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/journal.h"

namespace corvane {

class JournalReader {
public:
    explicit JournalReader(std::string_view text) : text_(text) {}

    // The journal the whole text holds (see parse_journal). Throws Error
    // describing the first fault.
    Journal read();

private:
    // The record: its object and array forms and their fields.
    void read_object(Journal& journal);
    void end_object();
    void read_sequence(Journal& journal);
    void end_sequence();
    // A field's value: a string, or the type error for whatever stands there.
    std::string read_field_value(std::size_t index);
    void set_field(Journal& journal, std::size_t index, std::string value);

    // Fails with the type error for the value at the current position, after
    // reading it far enough to describe it.
    [[noreturn]] void invalid_type(std::string_view expected);
    // Reads a number (after its sign) and returns its description.
    std::string read_number(bool positive);

    // Strings.
    // Reads a string after its opening quote and returns its decoded text.
    std::string read_string();
    void read_unicode_escape(std::string& out);
    // Reads four hexadecimal digits of a \u escape.
    std::uint32_t read_hex4();

    // Values of keys that are not journal fields.
    // Skips such a value. Iterative, so deep nesting costs no stack.
    void skip_value();
    // Skips a string after its opening quote; escapes are checked for form
    // only, and the bytes are not decoded.
    void skip_string();
    void skip_number();
    void expect_word(std::string_view rest);

    // Bytes.
    std::optional<char> peek() const;
    std::optional<char> next();
    // The next byte, or a zero byte at the end of the text.
    char peek_or_nul() const;
    char next_or_nul();
    std::optional<char> skip_whitespace();

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace corvane
