#pragma once
// The CJK font collection compiled into the program (WenQuanYi Micro Hei, a
// TrueType collection whose first face is the regular sans-serif face).
#include <cstddef>
#include <span>

namespace corvane {

std::span<const unsigned char> embedded_cjk_font();

}  // namespace corvane
