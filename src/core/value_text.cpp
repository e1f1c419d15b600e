/*
 * Builds error-message fragments from plain values, with no state shared between calls. The four
 * wording helpers insert their arguments as they come, so raw text needs quoted_text first if
 * control characters must not reach the message. Both float helpers start from std::to_chars
 * without a precision, which gives the shortest round-trip digits; one rearranges those digits
 * itself, the other takes the fixed notation nearly as it is.
 */
#include "core/value_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace corvane {

// Works byte by byte: bytes of other multi-byte characters fall through to the last branch and are
// copied unchanged, so non-ASCII text stays readable.
std::string quoted_text(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xC2 && i + 1 < s.size() &&
                           static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
                    // C1 control characters U+0080..U+009F.
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
                    ++i;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field_text(std::string_view field) {
    return fmt::format("missing field `{}`", field);
}

std::string duplicate_field_text(std::string_view field) {
    return fmt::format("duplicate field `{}`", field);
}

std::string general_float_text(double d) {
    // NaN and infinities must leave before the parsing below, which relies on finding an 'e' in
    // the text.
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
    // std::from_chars accepts a minus sign but no plus, so "+03" would otherwise leave the
    // exponent at 0.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // Position of the decimal point relative to the first digit.
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;
    // Whole numbers: 1500 has digits "15" and point 4, so two zeros are added, giving "1500.0".
    // Zero has point 1 and gives "0.0".
    if (length <= point && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (-5 < point && point <= 0) {
        // Small fractions: 0.001 has point -2, so two zeros go between "0." and the digit. The
        // last power of ten written this way is 0.00001, with point -4.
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

std::string fixed_float_text(double d) {
    // The longest finite values need fewer than 330 characters: some 309 digits for the largest,
    // or over 300 zeros after the point for the smallest.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string text(buf, res.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace corvane
