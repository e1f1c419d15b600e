/*
 * Turns text into `Json` values and back, and looks up members without failing on a wrong shape.
 * Every parse function goes through `parse_into`, where Boost's parser calls `PreciseHandler`,
 * which stacks up finished values and reads fractions again through `exact_double`. The compact
 * and pretty writers walk the value recursively and share `write_scalar`, so they differ only in
 * whitespace. Failed const lookups return references to one shared null or empty list, which lets
 * callers chain them.
 */
#include "core/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>

#include "core/error.h"

namespace corvane {

namespace {

// Static because `member` returns a reference to it, which must outlive the call. Lookups can
// therefore be nested: when the outer key is absent, the inner lookup searches this null and
// returns it again.
const Json& null_value() {
    static const Json null;
    return null;
}

const JsonArray& empty_array() {
    static const JsonArray empty;
    return empty;
}

void write_string(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Runs of bytes that stand for themselves are copied whole.
        std::size_t end = i;
        // The cast matters where `char` is signed: bytes of multi-byte UTF-8 characters would be
        // negative, compare below 0x20 and end the run. With it they are copied unchanged.
        while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x20 && s[end] != '"' && s[end] != '\\')
            ++end;
        if (end > i) {
            out.append(s, i, end - i);
            i = end;
            // The run reached the end, so there is no byte left to escape.
            if (i == s.size()) break;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

void write_double(std::string& out, double d) {
    // JSON has no form for infinity or NaN, so both become null and do not read back as numbers.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    // Without a precision, `to_chars` gives the shortest text that reads back as the same double,
    // which fits easily in 64 bytes.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    out += text;
    // Keeps the kind across a round trip: 2.0 comes out of `to_chars` as 2, which would be read
    // back as an integer. Text with a point or an exponent, such as 1e+30, is already read as a
    // double.
    if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

template <class Integer>
void write_integer(std::string& out, Integer n) {
    // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
    // out of room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void write_scalar(std::string& out, const Json& v) {
    switch (v.kind()) {
        case boost::json::kind::null: out += "null"; break;
        case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
        case boost::json::kind::int64: write_integer(out, v.get_int64()); break;
        case boost::json::kind::uint64: write_integer(out, v.get_uint64()); break;
        case boost::json::kind::double_: write_double(out, v.get_double()); break;
        case boost::json::kind::string: write_string(out, v.get_string()); break;
        // Both writers handle arrays and objects before calling here, so only scalars arrive.
        default: break;
    }
}

void write_compact(std::string& out, const Json& v) {
    if (v.is_object()) {
        out.push_back('{');
        bool first = true;
        // Members are written in the object's own order, without sorting.
        for (const auto& kv : v.get_object()) {
            if (!first) out.push_back(',');
            first = false;
            write_string(out, kv.key());
            out.push_back(':');
            write_compact(out, kv.value());
        }
        out.push_back('}');
    } else if (v.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v.get_array()) {
            if (!first) out.push_back(',');
            first = false;
            write_compact(out, e);
        }
        out.push_back(']');
    } else {
        write_scalar(out, v);
    }
}

void indent(std::string& out, int depth) {
    // The line break comes first, so commas stay at the end of the previous line and the finished
    // text has no trailing newline.
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write_pretty(std::string& out, const Json& v, int depth) {
    if (v.is_object()) {
        const auto& obj = v.get_object();
        // Without this case an empty object would be spread over two lines.
        if (obj.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& kv : obj) {
            if (!first) out.push_back(',');
            first = false;
            indent(out, depth + 1);
            write_string(out, kv.key());
            out += ": ";
            write_pretty(out, kv.value(), depth + 1);
        }
        indent(out, depth);
        out.push_back('}');
    } else if (v.is_array()) {
        const auto& arr = v.get_array();
        if (arr.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& e : arr) {
            if (!first) out.push_back(',');
            first = false;
            indent(out, depth + 1);
            write_pretty(out, e, depth + 1);
        }
        indent(out, depth);
        out.push_back(']');
    } else {
        write_scalar(out, v);
    }
}

// Builds values like Boost.JSON's own parser, but reads every floating-point
// number with exact_double, so that a value read and written back stays.
class PreciseHandler {
public:
    // Boost's parser requires these four limits of its handler and stops with an error when the
    // input exceeds one.
    static constexpr std::size_t max_object_size = JsonObject::max_size();
    static constexpr std::size_t max_array_size = JsonArray::max_size();
    static constexpr std::size_t max_key_size = JsonString::max_size();
    static constexpr std::size_t max_string_size = JsonString::max_size();

    boost::json::value_stack st;
    // Text of the number being read, which the parser may deliver in parts. It must be empty again
    // after each number, or old digits would be put in front of the next one.
    std::string number;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code&) { return true; }
    bool on_object_end(std::size_t n, boost::json::error_code&) {
        // The members are already on the stack as keys and values; this replaces the top `n` pairs
        // with one object.
        st.push_object(n);
        return true;
    }
    bool on_array_begin(boost::json::error_code&) { return true; }
    bool on_array_end(std::size_t n, boost::json::error_code&) {
        st.push_array(n);
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        // Partial text waits on the stack until `push_key` or `push_string` joins it with the last
        // part.
        st.push_chars(s);
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        st.push_key(s);
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        st.push_string(s);
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
        number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
        // Integers arrive exact, so the collected text is only dropped.
        number.clear();
        st.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
        number.clear();
        st.push_uint64(u);
        return true;
    }
    bool on_double(double d, boost::json::string_view s, boost::json::error_code&) {
        // `s` is just the last part: after an earlier part 0. and a final 1, `number` becomes 0.1.
        // The parser's own `d` serves as the fallback.
        number.append(s.data(), s.size());
        d = exact_double(number, d);
        number.clear();
        st.push_double(d);
        return true;
    }
    bool on_bool(bool b, boost::json::error_code&) {
        st.push_bool(b);
        return true;
    }
    bool on_null(boost::json::error_code&) {
        st.push_null();
        return true;
    }
    // Comments are not enabled in the parse options; the parser still requires both functions to
    // exist.
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

Json parse_into(std::string_view text, boost::json::storage_ptr storage, bool valid_utf8) {
    boost::json::parse_options opts;
    // Limits nesting, and with it how deep the recursive writers go on a parsed value.
    opts.max_depth = json_max_depth;
    // True means that the caller vouches for the encoding, so the parser skips its own UTF-8
    // check.
    opts.allow_invalid_utf8 = valid_utf8;
    boost::json::basic_parser<PreciseHandler> parser(opts);
    // Must come before parsing, as it selects the memory in which the values are built. A default
    // storage pointer means the ordinary heap.
    parser.handler().st.reset(std::move(storage));
    boost::json::error_code ec;
    // False says that no more text follows, so input that ends early is an error rather than a
    // pause.
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    // The parser stops after one complete value without calling the rest an error: for {} x it
    // stops at the x, and the shorter count shows it.
    if (!ec && used < text.size()) ec = boost::json::error::extra_data;
    if (ec) fail(ec.message());
    return parser.handler().st.release();
}

}  // namespace

double exact_double(std::string_view text, double parsed) {
    double exact = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), exact);
    // The result counts only if the whole text was a number in range. For 1e400 `from_chars`
    // reports a range error and leaves `exact` at 0, so `parsed` is returned instead.
    return res.ec == std::errc() && res.ptr == text.data() + text.size() ? exact : parsed;
}

// The block is left uninitialised, which saves clearing memory that parsing will overwrite.
// `storage_` refers to the resource without owning it, so the arena must outlive the values built
// in it.
JsonArena::JsonArena(std::size_t first_block)
    : first_block_(std::make_unique_for_overwrite<unsigned char[]>(first_block)),
      first_block_size_(first_block),
      resource_(std::in_place, first_block_.get(), first_block),
      storage_(&*resource_) {}

// Values parsed into the arena earlier must no longer be used after this, since their memory is
// handed out again. The new resource takes the old one's place inside `resource_`, so the address
// held by `storage_` stays right.
void JsonArena::reset() {
    resource_.reset();
    resource_.emplace(first_block_.get(), first_block_size_);
}

Json parse_json(std::string_view text) { return parse_into(text, {}, false); }

Json parse_json(std::string_view text, JsonArena& arena) { return parse_into(text, arena.storage(), false); }

// Bytes that are not valid UTF-8 would be accepted and stored as they are, so the text must have
// been checked before.
Json parse_valid_utf8_json(std::string_view text) { return parse_into(text, {}, true); }

Json parse_valid_utf8_json(std::string_view text, JsonArena& arena) {
    return parse_into(text, arena.storage(), true);
}

// A missing key, an explicit null and a value that is no object all look the same here;
// `find_member` tells an absent key from a null.
const Json& member(const Json& v, std::string_view key) {
    if (const auto* obj = v.if_object()) {
        if (const auto* m = obj->if_contains(key)) return *m;
    }
    return null_value();
}

// Gives a pointer for changing the member in place, so absence is nullptr rather than the shared
// null.
Json* find_member(Json& v, std::string_view key) {
    if (auto* obj = v.if_object()) return obj->if_contains(key);
    return nullptr;
}

const JsonArray& as_list(const Json& v) {
    if (const auto* arr = v.if_array()) return *arr;
    return empty_array();
}

const JsonArray& list(const Json& v, std::string_view key) { return as_list(member(v, key)); }

// Values built from unsigned numbers are held as uint64 even when small, so 5 counts in either
// form. 9223372036854775808 does not, being one above the signed maximum, nor does the double 5.0.
bool is_integer(const Json& v) {
    return v.is_int64() ||
           (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX));
}

// Applies the same range rule as `is_integer`, so the two must change together.
std::optional<std::int64_t> get_integer(const Json& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.get_uint64());
    return std::nullopt;
}

// The view points into `v` and lasts only as long as that string is neither changed nor destroyed.
std::optional<std::string_view> get_string(const Json& v) {
    if (const auto* s = v.if_string()) return std::string_view(*s);
    return std::nullopt;
}

void set_member(JsonObject& obj, std::string_view key, Json value) {
    // An existing key keeps its place and gets the new value; a new key goes to the end.
    obj.insert_or_assign(key, std::move(value));
}

void set_member(Json& obj, std::string_view key, Json value) {
    // On a value that is no object, `as_object` throws Boost's exception, not `corvane::Error`.
    // `remove_member` returns false in that case.
    set_member(obj.as_object(), key, std::move(value));
}

// Boost's `erase` fills the gap with the last member, so order can change: removing a from a, b, c
// leaves c, b.
bool remove_member(JsonObject& obj, std::string_view key) { return obj.erase(key) > 0; }

bool remove_member(Json& obj, std::string_view key) {
    if (auto* o = obj.if_object()) return remove_member(*o, key);
    return false;
}

std::string to_compact(const Json& v) {
    std::string out;
    write_compact(out, v);
    return out;
}

std::string to_pretty(const Json& v) {
    std::string out;
    write_pretty(out, v, 0);
    return out;
}

std::string_view json_kind_name(const Json& v) {
    switch (v.kind()) {
        case boost::json::kind::null: return "null";
        case boost::json::kind::bool_: return "boolean";
        case boost::json::kind::int64:
        // Covers unsigned values above the signed maximum too, so a value named integer here can
        // still give nothing from `get_integer`.
        case boost::json::kind::uint64: return "integer";
        case boost::json::kind::double_: return "floating point";
        case boost::json::kind::string: return "string";
        case boost::json::kind::array: return "sequence";
        case boost::json::kind::object: return "map";
    }
    return "value";
}

}  // namespace corvane
