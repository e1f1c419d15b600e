#pragma once
// Message texts of the strict record readers, which name a value of the wrong
// kind as "invalid type: integer `5`, expected a string". Each reader describes
// the found value itself; these helpers keep the shared wording in one place.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// A text as shown inside a message: double-quoted, with quotes, backslashes
// and control characters (C0, DEL and C1) escaped.
std::string quoted_text(std::string_view s);

// "invalid type: <found>, expected <expected>".
std::string invalid_type_text(std::string_view found, std::string_view expected);
// "invalid length <length>, expected <expected>".
std::string invalid_length_text(std::size_t length, std::string_view expected);
// "missing field `<field>`".
std::string missing_field_text(std::string_view field);
// "duplicate field `<field>`".
std::string duplicate_field_text(std::string_view field);

// Two texts of a floating-point value found where another kind was expected.
// Both give the shortest digits that read back as the same double; they differ
// in notation.
//
// Plain for moderate magnitudes and exponent form beyond them, as the journal
// reader shows a number: "1.0", "0.001", "1e16", "1.5e-7", "-0.0"; "NaN", "inf".
std::string general_float_text(double d);
// Plain decimal digits with a fraction, never an exponent, as the scan-record
// reader shows a number: "3.0", "100000000000000000000.0", "0.00000015".
std::string fixed_float_text(double d);

}  // namespace corvane
