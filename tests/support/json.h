#pragma once
// A JSON value from its text, for writing expected values and fixtures inline.
#include <string_view>

#include "core/json.h"

namespace corvane::test_support {

inline Json j(std::string_view text) { return parse_json(text); }

}  // namespace corvane::test_support
