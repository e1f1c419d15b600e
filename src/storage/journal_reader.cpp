#include "storage/journal_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "core/value_text.h"
#include "storage/record_fields.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_name = "Journal";
// In field order: the array form takes them by position.
constexpr std::array<RecordField, 5> journal_fields{
    {{"target"}, {"stage"}, {"backup"}, {"phase"}, {"expected"}}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What the field at `index` is told it should have been.
std::string_view field_expectation(std::size_t index) {
    return index < 3 ? expected_path : expected_string;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

Journal JournalReader::read() {
    auto peek = skip_whitespace();
    if (!peek) fail("EOF while parsing a value");
    Journal journal;
    if (*peek == '[') {
        ++pos_;
        read_sequence(journal);
        end_sequence();
    } else if (*peek == '{') {
        ++pos_;
        read_object(journal);
        end_object();
    } else {
        invalid_type(expected_record(record_name));
    }
    if (skip_whitespace()) fail("trailing characters");
    return journal;
}

void JournalReader::read_object(Journal& journal) {
    FieldsSeen seen(journal_fields);
    bool first = true;
    for (;;) {
        auto peek = skip_whitespace();
        if (!peek) fail("EOF while parsing an object");
        if (*peek == '}') break;
        if (!first) {
            if (*peek != ',') fail("expected `,` or `}`");
            ++pos_;
            peek = skip_whitespace();
        }
        first = false;
        if (!peek) fail("EOF while parsing a value");
        if (*peek == '}') fail("trailing comma");
        if (*peek != '"') fail("key must be a string");
        ++pos_;
        const std::string key = read_string();
        const std::size_t index = seen.index_of(key);
        if (index != FieldsSeen::none) seen.see(index);
        auto colon = skip_whitespace();
        if (!colon) fail("EOF while parsing an object");
        if (*colon != ':') fail("expected `:`");
        ++pos_;
        if (index != FieldsSeen::none) {
            set_field(journal, index, read_field_value(index));
        } else {
            skip_value();
        }
    }
    seen.require_all();
}

void JournalReader::end_object() {
    auto peek = skip_whitespace();
    if (!peek) fail("EOF while parsing an object");
    if (*peek == '}') {
        ++pos_;
        return;
    }
    if (*peek == ',') fail("trailing comma");
    fail("trailing characters");
}

void JournalReader::read_sequence(Journal& journal) {
    bool first = true;
    for (std::size_t i = 0; i < journal_fields.size(); ++i) {
        auto peek = skip_whitespace();
        if (peek == ']')
            fail(invalid_length_text(i, expected_record_length(record_name, journal_fields.size())));
        if (!peek) fail("EOF while parsing a list");
        if (!first) {
            if (*peek != ',') fail("expected `,` or `]`");
            ++pos_;
            peek = skip_whitespace();
            if (peek == ']') fail("trailing comma");
            if (!peek) fail("EOF while parsing a value");
        }
        first = false;
        set_field(journal, i, read_field_value(i));
    }
}

void JournalReader::end_sequence() {
    auto peek = skip_whitespace();
    if (!peek) fail("EOF while parsing a list");
    if (*peek == ']') {
        ++pos_;
        return;
    }
    if (*peek == ',') {
        ++pos_;
        if (skip_whitespace() == ']') fail("trailing comma");
    }
    fail("trailing characters");
}

std::string JournalReader::read_field_value(std::size_t index) {
    auto peek = skip_whitespace();
    if (!peek) fail("EOF while parsing a value");
    if (*peek != '"') invalid_type(field_expectation(index));
    ++pos_;
    return read_string();
}

void JournalReader::set_field(Journal& journal, std::size_t index, std::string value) {
    switch (index) {
        case 0: journal.target = fs::path(std::move(value)); break;
        case 1: journal.stage = fs::path(std::move(value)); break;
        case 2: journal.backup = fs::path(std::move(value)); break;
        case 3: journal.phase = journal_phase_of_text(value); break;
        default: journal.expected = std::move(value); break;
    }
}

void JournalReader::invalid_type(std::string_view expected) {
    const char c = *peek();
    std::string found;
    if (c == 'n') {
        ++pos_;
        expect_word("ull");
        found = "null";
    } else if (c == 't') {
        ++pos_;
        expect_word("rue");
        found = "boolean `true`";
    } else if (c == 'f') {
        ++pos_;
        expect_word("alse");
        found = "boolean `false`";
    } else if (c == '-') {
        ++pos_;
        found = read_number(false);
    } else if (is_digit(c)) {
        found = read_number(true);
    } else if (c == '"') {
        ++pos_;
        found = "string " + quoted_text(read_string());
    } else if (c == '[') {
        found = "sequence";
    } else if (c == '{') {
        found = "map";
    } else {
        fail("expected value");
    }
    fail(invalid_type_text(found, expected));
}

std::string JournalReader::read_number(bool positive) {
    const std::size_t start = pos_;
    auto first = next();
    if (!first) fail("EOF while parsing a value");
    if (*first == '0') {
        if (is_digit(peek_or_nul())) fail("invalid number");
    } else if (is_digit(*first)) {
        while (is_digit(peek_or_nul())) ++pos_;
    } else {
        fail("invalid number");
    }
    bool is_float = false;
    if (peek_or_nul() == '.') {
        is_float = true;
        ++pos_;
        if (!is_digit(peek_or_nul())) {
            if (peek()) fail("invalid number");
            fail("EOF while parsing a value");
        }
        while (is_digit(peek_or_nul())) ++pos_;
    }
    if (peek_or_nul() == 'e' || peek_or_nul() == 'E') {
        is_float = true;
        ++pos_;
        if (peek_or_nul() == '+' || peek_or_nul() == '-') ++pos_;
        auto d = next();
        if (!d) fail("EOF while parsing a value");
        if (!is_digit(*d)) fail("invalid number");
        while (is_digit(peek_or_nul())) ++pos_;
    }
    const std::string digits(text_.substr(start, pos_ - start));
    if (!is_float) {
        std::uint64_t value = 0;
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (res.ec == std::errc()) {
            if (positive) return fmt::format("integer `{}`", value);
            if (value <= static_cast<std::uint64_t>(INT64_MAX) + 1 && value != 0)
                return fmt::format("integer `-{}`", value);
        }
    }
    double d = std::strtod(digits.c_str(), nullptr);
    if (std::isinf(d)) fail("number out of range");
    return "floating point `" + general_float_text(positive ? d : -d) + "`";
}

std::string JournalReader::read_string() {
    std::string out;
    for (;;) {
        auto c = next();
        if (!c) fail("EOF while parsing a string");
        const unsigned char u = static_cast<unsigned char>(*c);
        if (*c == '"') break;
        if (*c == '\\') {
            auto e = next();
            if (!e) fail("EOF while parsing a string");
            switch (*e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': read_unicode_escape(out); break;
                default: fail("invalid escape");
            }
        } else if (u < 0x20) {
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        } else {
            out.push_back(*c);
        }
    }
    if (!is_valid_utf8(out)) fail("invalid unicode code point");
    return out;
}

void JournalReader::read_unicode_escape(std::string& out) {
    std::uint32_t n = read_hex4();
    if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(out, n);
        return;
    }
    for (char want : {'\\', 'u'}) {
        auto c = peek();
        if (!c) fail("EOF while parsing a string");
        ++pos_;
        if (*c != want) fail("unexpected end of hex escape");
    }
    const std::uint32_t low = read_hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
    append_utf8(out, 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00));
}

std::uint32_t JournalReader::read_hex4() {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        fail("EOF while parsing a string");
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[pos_++];
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else fail("invalid escape");
    }
    return value;
}

void JournalReader::skip_value() {
    std::string frames;  // open '[' and '{', innermost last
    for (;;) {
        auto peek = skip_whitespace();
        if (!peek) fail("EOF while parsing a value");
        bool opened = false;
        switch (*peek) {
            case 'n': ++pos_; expect_word("ull"); break;
            case 't': ++pos_; expect_word("rue"); break;
            case 'f': ++pos_; expect_word("alse"); break;
            case '-': ++pos_; skip_number(); break;
            case '"': ++pos_; skip_string(); break;
            case '[':
            case '{':
                ++pos_;
                frames.push_back(*peek);
                opened = true;
                break;
            default:
                if (is_digit(*peek)) {
                    skip_number();
                    break;
                }
                fail("expected value");
        }
        if (frames.empty()) return;
        // After a complete value a comma or a closing bracket may follow;
        // right after an opening bracket only its closing one may.
        bool accept_comma = !opened;
        for (;;) {
            const char frame = frames.back();
            auto c = skip_whitespace();
            if (!c) fail(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (*c == ',' && accept_comma) {
                ++pos_;
                break;
            }
            if ((*c == ']' && frame == '[') || (*c == '}' && frame == '{')) {
                ++pos_;
                frames.pop_back();
                if (frames.empty()) return;
                accept_comma = true;
                continue;
            }
            if (accept_comma) fail(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            break;
        }
        if (frames.back() == '{') {
            auto c = skip_whitespace();
            if (!c) fail("EOF while parsing an object");
            if (*c != '"') fail("key must be a string");
            ++pos_;
            skip_string();
            auto colon = skip_whitespace();
            if (!colon) fail("EOF while parsing an object");
            if (*colon != ':') fail("expected `:`");
            ++pos_;
        }
    }
}

void JournalReader::skip_string() {
    for (;;) {
        auto c = next();
        if (!c) fail("EOF while parsing a string");
        if (*c == '"') return;
        if (*c == '\\') {
            auto e = next();
            if (!e) fail("EOF while parsing a string");
            switch (*e) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    break;
                case 'u': read_hex4(); break;
                default: fail("invalid escape");
            }
        } else if (static_cast<unsigned char>(*c) < 0x20) {
            fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }
}

void JournalReader::skip_number() {
    const char first = next_or_nul();
    if (first == '0') {
        if (is_digit(peek_or_nul())) fail("invalid number");
    } else if (is_digit(first)) {
        while (is_digit(peek_or_nul())) ++pos_;
    } else {
        fail("invalid number");
    }
    if (peek_or_nul() == '.') {
        ++pos_;
        if (!is_digit(peek_or_nul())) fail("invalid number");
        while (is_digit(peek_or_nul())) ++pos_;
    }
    if (peek_or_nul() == 'e' || peek_or_nul() == 'E') {
        ++pos_;
        if (peek_or_nul() == '+' || peek_or_nul() == '-') ++pos_;
        if (!is_digit(next_or_nul())) fail("invalid number");
        while (is_digit(peek_or_nul())) ++pos_;
    }
}

void JournalReader::expect_word(std::string_view rest) {
    for (char want : rest) {
        auto c = next();
        if (!c) fail("EOF while parsing a value");
        if (*c != want) fail("expected ident");
    }
}

std::optional<char> JournalReader::peek() const {
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_];
}

std::optional<char> JournalReader::next() {
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_++];
}

char JournalReader::peek_or_nul() const {
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

char JournalReader::next_or_nul() {
    return pos_ < text_.size() ? text_[pos_++] : '\0';
}

std::optional<char> JournalReader::skip_whitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++pos_;
    }
    return std::nullopt;
}

}  // namespace corvane
