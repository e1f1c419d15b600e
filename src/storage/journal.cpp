#include "storage/journal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "core/value_text.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "platform/path_text.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> field_names = {"target", "stage", "backup", "phase",
                                                        "expected"};

// ---------------------------------------------------------------------------
// Reading. The journal format is read strictly, with the messages of the JSON
// layer's typed reader: a value of the wrong kind is described as
// "invalid type: <what was found>, expected <what was wanted>".

// Shortest round-trip text of a double, in plain notation for moderate
// exponents and "1e20" style otherwise ("1.0", "0.001", "1.5e-7").
std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // Position of the decimal point relative to the first digit.
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;
    if (length <= point && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (-5 < point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out += fmt::format("e{}", point - 1);
    }
    return out;
}

class JournalReader {
public:
    explicit JournalReader(std::string_view text) : text_(text) {}

    Journal read() {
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
            invalid_type("struct Journal");
        }
        if (skip_whitespace()) fail("trailing characters");
        return journal;
    }

private:
    std::optional<char> peek() const {
        if (pos_ >= text_.size()) return std::nullopt;
        return text_[pos_];
    }
    std::optional<char> next() {
        if (pos_ >= text_.size()) return std::nullopt;
        return text_[pos_++];
    }
    // The next byte, or a zero byte at the end of the text.
    char peek_or_nul() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    char next_or_nul() { return pos_ < text_.size() ? text_[pos_++] : '\0'; }

    std::optional<char> skip_whitespace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++pos_;
        }
        return std::nullopt;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void set_field(Journal& journal, std::size_t index, std::string value) {
        switch (index) {
            case 0: journal.target = path_from_utf8(value); break;
            case 1: journal.stage = path_from_utf8(value); break;
            case 2: journal.backup = path_from_utf8(value); break;
            case 3: journal.phase = std::move(value); break;
            default: journal.expected = std::move(value); break;
        }
    }

    static std::string_view field_expectation(std::size_t index) {
        return index < 3 ? "path string" : "a string";
    }

    // A field's value: a string, or the type error for whatever stands there.
    std::string read_field_value(std::size_t index) {
        auto peek = skip_whitespace();
        if (!peek) fail("EOF while parsing a value");
        if (*peek != '"') invalid_type(field_expectation(index));
        ++pos_;
        return read_string();
    }

    void read_sequence(Journal& journal) {
        bool first = true;
        for (std::size_t i = 0; i < field_names.size(); ++i) {
            auto peek = skip_whitespace();
            if (peek == ']') fail(invalid_length_text(i, "struct Journal with 5 elements"));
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

    void end_sequence() {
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

    void read_object(Journal& journal) {
        std::array<bool, 5> seen{};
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
            std::size_t index = field_names.size();
            for (std::size_t i = 0; i < field_names.size(); ++i)
                if (key == field_names[i]) index = i;
            if (index < field_names.size() && seen[index])
                fail(duplicate_field_text(field_names[index]));
            auto colon = skip_whitespace();
            if (!colon) fail("EOF while parsing an object");
            if (*colon != ':') fail("expected `:`");
            ++pos_;
            if (index < field_names.size()) {
                set_field(journal, index, read_field_value(index));
                seen[index] = true;
            } else {
                skip_value();
            }
        }
        for (std::size_t i = 0; i < field_names.size(); ++i)
            if (!seen[i]) fail(missing_field_text(field_names[i]));
    }

    void end_object() {
        auto peek = skip_whitespace();
        if (!peek) fail("EOF while parsing an object");
        if (*peek == '}') {
            ++pos_;
            return;
        }
        if (*peek == ',') fail("trailing comma");
        fail("trailing characters");
    }

    void expect_word(std::string_view rest) {
        for (char want : rest) {
            auto c = next();
            if (!c) fail("EOF while parsing a value");
            if (*c != want) fail("expected ident");
        }
    }

    // Fails with the type error for the value at the current position, after
    // reading it far enough to describe it.
    [[noreturn]] void invalid_type(std::string_view expected) {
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

    // Reads a number (after its sign) and returns its description.
    std::string read_number(bool positive) {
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
        return "floating point `" + float_text(positive ? d : -d) + "`";
    }

    // Reads four hexadecimal digits of a \u escape.
    std::uint32_t read_hex4() {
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

    static void append_utf8(std::string& out, std::uint32_t cp) {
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

    void read_unicode_escape(std::string& out) {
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

    // Reads a string after its opening quote and returns its decoded text.
    std::string read_string() {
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

    // Skips a string after its opening quote; escapes are checked for form
    // only, and the bytes are not decoded.
    void skip_string() {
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

    void skip_number() {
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

    // Skips the value of a key that is not a journal field. Iterative, so
    // deep nesting costs no stack.
    void skip_value() {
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

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string journal_to_text(const Journal& journal) {
    JsonObject obj;
    obj.reserve(5);
    set_member(obj, "target", Json(strict_path_text(journal.target)));
    set_member(obj, "stage", Json(strict_path_text(journal.stage)));
    set_member(obj, "backup", Json(strict_path_text(journal.backup)));
    set_member(obj, "phase", Json(journal.phase));
    set_member(obj, "expected", Json(journal.expected));
    return to_pretty(Json(std::move(obj)));
}

Journal parse_journal(std::string_view text) { return JournalReader(text).read(); }

Journal read_journal(const fs::path& path) { return parse_journal(read_file(path)); }

void write_journal(const fs::path& path, const Journal& journal) {
    write_file_atomic(path, [&] { return journal_to_text(journal); });
}

}  // namespace corvane
