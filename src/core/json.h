#pragma once
// JSON conventions shared by every layer. Game files are handled as generic
// Boost.JSON values whose objects keep insertion order. All access to raw
// value kinds goes through these helpers:
//  - a missing member reads as null, a missing or non-array list as empty;
//  - an integer is an int64, or a uint64 that fits int64 (3.0 is no integer);
//  - setting a member replaces it in place or appends it;
//  - removing a member moves the object's last member into its place.
#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

using Json = boost::json::value;
using JsonObject = boost::json::object;
using JsonArray = boost::json::array;
using JsonString = boost::json::string;

// Memory for JSON values that are parsed, looked at and dropped together: an
// allocation is a pointer bump and dropping a value frees nothing node by
// node. A value parsed into an arena, and every copy made of it on its own
// (Boost.JSON copies keep the memory of their source; a copy put into a
// container takes the container's), must be gone before the arena is reset or
// destroyed. One arena serves one thread at a time.
class JsonArena {
public:
    // `first_block` bytes are taken at once and kept across resets.
    explicit JsonArena(std::size_t first_block = 1024 * 1024);
    JsonArena(const JsonArena&) = delete;
    JsonArena& operator=(const JsonArena&) = delete;

    const boost::json::storage_ptr& storage() const { return storage_; }
    // A copy of `value` made in the arena.
    Json copy(const Json& value) const { return Json(value, storage_); }
    // An empty array in the arena.
    JsonArray array() const { return JsonArray(storage_); }
    // Frees every value at once, keeping the first block for the next ones.
    void reset();

private:
    std::unique_ptr<unsigned char[]> first_block_;
    std::size_t first_block_size_;
    // Made anew on reset: a released resource would go on doubling the size
    // of the blocks it takes.
    std::optional<boost::json::monotonic_resource> resource_;
    boost::json::storage_ptr storage_;
};

// The scratch arena of the calling thread (defined with the pool in
// core/parallel.cpp): a pool worker's own, or on any other thread one lent
// until it is given back, reset.
JsonArena& borrow_scratch_arena();
void return_scratch_arena(JsonArena& arena);

// Calls use(arena) with a scratch arena, reset when `use` returns: for values
// parsed, looked at and dropped inside `use`. A thread of the parallel pool
// (core/parallel.h) uses its own, any other thread one lent for the call and
// kept for the next: no arena lives in thread-local storage, where the
// Windows build could free its memory before its destructor ran. Calls must
// not nest.
template <class F>
decltype(auto) with_scratch_arena(F&& use) {
    struct Lent {
        JsonArena& arena;
        ~Lent() { return_scratch_arena(arena); }
    } lent{borrow_scratch_arena()};
    return std::forward<F>(use)(lent.arena);
}

// Deepest nesting a JSON text may have: game items nest deeply.
inline constexpr std::size_t json_max_depth = 512;

// A floating-point number as parse_json reads it: from its whole text
// `text` with std::from_chars, correctly rounded (Boost 1.81's own conversion
// is not); `parsed`, the parser's value, where the text does not convert.
double exact_double(std::string_view text, double parsed);

// Parses JSON text (UTF-8, depth limit of json_max_depth). Throws Error with
// the parser's description of the fault on malformed text.
Json parse_json(std::string_view text);
// The same, building the value in `arena`.
Json parse_json(std::string_view text, JsonArena& arena);
// parse_json for text already checked to be valid UTF-8 as a whole: the
// parser leaves out its own check of every string, which could not fail.
Json parse_valid_utf8_json(std::string_view text);
Json parse_valid_utf8_json(std::string_view text, JsonArena& arena);

// A member of an object; null when `v` is no object or lacks the member.
const Json& member(const Json& v, std::string_view key);
// A mutable member, or nullptr when `v` is no object or lacks the member.
Json* find_member(Json& v, std::string_view key);
// The array held by `v` (or by its member `key`); empty when it is no array.
const JsonArray& as_list(const Json& v);
const JsonArray& list(const Json& v, std::string_view key);

bool is_integer(const Json& v);
std::optional<std::int64_t> get_integer(const Json& v);
std::optional<std::string_view> get_string(const Json& v);

// Replaces the member in place, or appends it. `obj` must be an object.
void set_member(Json& obj, std::string_view key, Json value);
void set_member(JsonObject& obj, std::string_view key, Json value);
// Removes the member, moving the last member into its place. Returns whether it existed.
bool remove_member(Json& obj, std::string_view key);
bool remove_member(JsonObject& obj, std::string_view key);

// Compact text: no blanks. Doubles in shortest round-trip form that stays a
// double ("3.0"); only what JSON requires is escaped; other UTF-8 kept as is.
std::string to_compact(const Json& v);
// Pretty text: two-blank indent, one key or element per line, ": " after keys,
// "[]" and "{}" for empty containers, no final newline.
std::string to_pretty(const Json& v);

// Short description of a value's kind for messages: "null", "boolean",
// "integer", "floating point", "string", "sequence", "map".
std::string_view json_kind_name(const Json& v);

}  // namespace corvane
