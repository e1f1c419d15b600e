/*
 * Turns a character's name into the stem of its save file: the bytes of the name are encoded three
 * at a time and "#" is put in front.
 */
#include "game_format.h"

namespace corvane::bench::gen {

namespace {

std::string base64(std::string_view text) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Adding 2 to i keeps the test right for names shorter than two bytes, where size() - 2 would
    // wrap round as an unsigned value.
    for (; i + 2 < text.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += digits[(n >> 6) & 63];
        out += digits[n & 63];
    }
    // One byte is left over: "M" is 77, which gives the digits 19 and 16 and so "TQ==".
    if (i + 1 == text.size()) {
        const auto n = static_cast<unsigned char>(text[i]) << 16;
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        const auto n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += digits[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace

std::string save_stem(std::string_view name) { return "#" + base64(name); }

}  // namespace corvane::bench::gen
