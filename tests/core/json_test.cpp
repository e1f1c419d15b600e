/*
 * Holds the JSON layer to what rewriting a save needs: text parsed and written again keeps its
 * values, numbers and member order, and malformed text throws Error. The same parses are repeated
 * with a JsonArena, which must give equal values and equal errors, and must stay usable over many
 * resets.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"

namespace corvane {
namespace {

// What parsing `text` fails with, in an arena or not.
std::string testing_error(const char* text) {
    try {
        parse_json(text);
    } catch (const Error& e) {
        return e.full_text();
    }
    return "(no error)";
}
std::string testing_error(const char* text, JsonArena& arena) {
    try {
        parse_json(text, arena);
    } catch (const Error& e) {
        return e.full_text();
    }
    return "(no error)";
}

TEST(Json, WritersRoundTripAndFormat) {
    struct Case {
        const char* input;
        const char* compact;
        const char* pretty;
    };
    // "3.0" and "3" must stay apart in the output, since a float written back as an integer would
    // change the member's type. 18446744073709551615 is the largest unsigned 64-bit value and must
    // not turn into a double.
    const Case cases[] = {
        {"3.0", "3.0", "3.0"},
        {"3", "3", "3"},
        {"-0.5", "-0.5", "-0.5"},
        {"1e300", "1e+300", "1e+300"},
        {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
        {"[]", "[]", "[]"},
        {"{}", "{}", "{}"},
        {R"({"b":1,"a":[true,null,{}]})", R"({"b":1,"a":[true,null,{}]})",
         "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null,\n    {}\n  ]\n}"},
        {R"("\u0001\b\t\n\f\r\"\\/é中\u007f")", "\"\\u0001\\b\\t\\n\\f\\r\\\"\\\\/é中\x7f\"",
         "\"\\u0001\\b\\t\\n\\f\\r\\\"\\\\/é中\x7f\""},
    };
    for (const auto& c : cases) {
        Json v = parse_json(c.input);
        EXPECT_EQ(to_compact(v), c.compact) << c.input;
        EXPECT_EQ(to_pretty(v), c.pretty) << c.input;
        EXPECT_EQ(parse_json(to_compact(v)), v) << c.input;
    }
}

TEST(Json, DoublesReadBackExactly) {
    // Every double written in shortest form must read back as the same double,
    // or a file read and written back would change its numbers.
    std::uint64_t state = 88172645463325252ull;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The shift leaves 53 bits, which a double holds exactly, so before rounding d runs from
        // -4e9 to about 5.007e9 (2^53 / 1e6 - 4e9), with both signs and many fractions.
        double d = static_cast<double>(static_cast<std::int64_t>(state >> 11)) / 1e6 - 4e9;
        std::string text = to_compact(Json(d));
        ASSERT_EQ(parse_json(text).as_double(), d) << text;
        ASSERT_EQ(to_compact(parse_json("[" + text + "]")), "[" + text + "]");
    }
    EXPECT_EQ(parse_json("0.30000000000000004").as_double(), 0.30000000000000004);
    // An integer too large for 64 bits is read as the nearest double, so its last digits are lost.
    EXPECT_EQ(to_compact(parse_json("969900000000000000000000999")), "9.699e+26");
}

TEST(Json, MemberConventions) {
    Json v = parse_json(R"({"a":1,"b":2,"c":3,"big":9223372036854775808,"f":3.0})");
    EXPECT_TRUE(member(v, "missing").is_null());
    EXPECT_TRUE(member(Json(5), "a").is_null());
    // "a" holds a number, and list() treats a member that is no array as an empty list.
    EXPECT_TRUE(list(v, "a").empty());
    EXPECT_TRUE(is_integer(member(v, "a")));
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
    EXPECT_FALSE(is_integer(member(v, "big")));
    EXPECT_FALSE(is_integer(member(v, "f")));
    EXPECT_NE(member(v, "f"), Json(3));

    set_member(v, "b", 20);  // replaced in place
    set_member(v, "d", 4);   // appended
    EXPECT_TRUE(remove_member(v, "a"));  // last member moves into its place
    EXPECT_FALSE(remove_member(v, "a"));
    EXPECT_EQ(to_compact(v), R"({"d":4,"b":20,"c":3,"big":9223372036854775808,"f":3.0})");
}

TEST(Json, DeepNestingParsesAndMalformedTextFails) {
    std::string deep(300, '[');
    deep += std::string(300, ']');
    EXPECT_NO_THROW(parse_json(deep));
    EXPECT_THROW(parse_json("{\"a\":"), Error);
    EXPECT_THROW(parse_json("[1] x"), Error);
}

TEST(Json, ArenaParsesTheSameValuesAndIsReusedWithoutGrowing) {
    // Larger than the first block, so every parse takes further blocks.
    std::string big = "[";
    for (int i = 0; i < 20000; ++i) big += R"({"typeid":"rock","uid":)" + std::to_string(i) + R"(,"x":[1.5,"é"]},)";
    // The loop leaves a comma after its last object, so a closing null keeps the array valid.
    big += "null]";
    const Json expected = parse_json(big);
    JsonArena arena(4096);
    // A released resource would double its block size at every use and
    // soon fail to allocate; the arena starts afresh instead.
    for (int round = 0; round < 200; ++round) {
        {
            const Json v = parse_json(big, arena);
            ASSERT_EQ(v, expected) << round;
            const Json copy = arena.copy(v);
            ASSERT_EQ(copy, expected);
        }
        // The block has ended, so both values living in the arena are destroyed before their
        // memory is taken back.
        arena.reset();
    }
    EXPECT_EQ(parse_valid_utf8_json(big), expected);
    EXPECT_EQ(with_scratch_arena([&](JsonArena& a) { return to_compact(parse_valid_utf8_json(big, a)); }),
              to_compact(expected));
    for (const char* bad : {"{\"a\":", "[1] x", "[\"\\u12\"]"}) {
        EXPECT_EQ(testing_error(bad, arena), testing_error(bad));
    }
}

}  // namespace
}  // namespace corvane
