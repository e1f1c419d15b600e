/*
 * Checks the JSON form of Character and ScanResult in both directions, comparing records, written
 * text and exact error texts. Either record can be read from an object, where members are found by
 * name, or from an array, where position decides; writing gives objects with their members in a
 * fixed order. Paths must be valid UTF-8 to be written.
 */
#include "storage/scan_records.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/system.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

// Gives the error of reading the text as a ScanResult if whole_result is set, else as a Character.
// parse_json runs inside the lambda too, so the rows must hold valid JSON for the error to come
// from the record reader.
std::string read_error(const char* text, bool whole_result) {
    return test_support::error_of([&] {
        Json v = parse_json(text);
        if (whole_result)
            scan_result_from_json(v);
        else
            character_from_json(v);
    });
}

TEST(ScanRecords, ReadsCharacterFromObjectAndArray) {
    // Members may come in any order, and the unknown "extra" is skipped together with its array
    // value.
    Character c = character_from_json(parse_json(
        R"({"extra":[1],"world":"/s/w","save":"a.sav","world_name":"w","name":"Ann",)"
        R"("location":{"x":[1,2.5]}})"));
    EXPECT_EQ(c.world, std::filesystem::path("/s/w"));
    EXPECT_EQ(c.save, std::filesystem::path("a.sav"));
    EXPECT_EQ(c.world_name, "w");
    EXPECT_EQ(c.name, std::optional<std::string>("Ann"));
    EXPECT_EQ(c.location, parse_json(R"({"x":[1,2.5]})"));

    // The places are world, save, world_name, name, location. Equality with the record read by
    // name shows that both forms carry the same data.
    Character by_position =
        character_from_json(parse_json(R"(["/s/w","a.sav","w","Ann",{"x":[1,2.5]}])"));
    EXPECT_EQ(by_position, c);
}

TEST(ScanRecords, NameNullOrMissingIsAbsentAndLocationKeptAsIs) {
    // A null location is a value like the others and is kept, while a location left out is an
    // error; for name, null and missing mean the same.
    for (const char* location : {"[1,{}]", "{\"a\":null}", "7", "-2.5", "null", "\"here\""}) {
        // The object is left open so that the same text can be closed with or without a name
        // member.
        std::string base = std::string(R"({"world":"w","save":"s.sav","world_name":"w",)") +
                           R"("location":)" + location;
        Character missing = character_from_json(parse_json(base + "}"));
        Character null_name = character_from_json(parse_json(base + R"(,"name":null})"));
        EXPECT_FALSE(missing.name.has_value()) << location;
        EXPECT_FALSE(null_name.name.has_value()) << location;
        EXPECT_EQ(missing.location, parse_json(location)) << location;
        // The written text is compared as well, so that a change in how a kept value prints would
        // also show.
        EXPECT_EQ(to_compact(missing.location), to_compact(parse_json(location))) << location;
    }
}

TEST(ScanRecords, WritesAndReadsBackScanResult) {
    ScanResult r;
    r.characters.push_back({"/saves/World", "b.sav", "World", "Bo", parse_json("[3,4]")});
    // No name and an empty Json both come out as null members instead of being left out. For
    // location this matters: without the member, the text could not be read back.
    r.characters.push_back({"/saves/a", "a.sav", "a", std::nullopt, Json()});
    r.errors = {"one", "two"};
    Json v = scan_result_to_json(r);
    EXPECT_EQ(to_compact(v),
              R"({"characters":[{"world":"/saves/World","save":"b.sav","world_name":"World",)"
              R"("name":"Bo","location":[3,4]},{"world":"/saves/a","save":"a.sav",)"
              R"("world_name":"a","name":null,"location":null}],"errors":["one","two"]})");
    // Reading what was just written must give an equal record, the absent name included.
    EXPECT_EQ(scan_result_from_json(v), r);
    // By position, characters come first and errors second.
    EXPECT_EQ(scan_result_from_json(parse_json(R"([[],["e"]])")).errors,
              std::vector<std::string>{"e"});
}

TEST(ScanRecords, WritingRefusesPathsThatAreNotUtf8) {
    Character good{"/s/w", "a.sav", "w", "n", Json()};
    // One pass spoils world and the other save, leaving the other path valid, so that neither
    // check can hide behind the other.
    for (int which = 0; which < 2; ++which) {
        Character bad = good;
        (which == 0 ? bad.world : bad.save) = test_support::path_with_invalid_name();
        try {
            character_to_json(bad);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.full_text(), "path contains invalid UTF-8 characters");
        }
        // A single bad character fails the whole write; it is neither dropped nor turned into an
        // entry of errors.
        ScanResult r{{bad}, {}, {}};
        EXPECT_THROW(scan_result_to_json(r), Error);
    }
}

TEST(ScanRecords, ReadingErrors) {
    struct Case {
        bool whole_result;
        const char* input;
        const char* error;
    };
    // Each row pins the first fault met, even where the input has several: {"world":"w"} also
    // lacks world_name and location, yet "save" is reported, being the first in field order.
    // Numbers are shown by kind, so 3.0 keeps its fraction and 1e20 is written out with ".0"
    // added. An array that is too short names the count needed, while one that is too long, such
    // as six values for the five fields of Character, gives its own length and asks for fewer
    // elements.
    const Case cases[] = {
        // Character: kinds of the record itself.
        {false, "5", "invalid type: integer `5`, expected struct Character"},
        {false, "-5", "invalid type: integer `-5`, expected struct Character"},
        {false, "18446744073709551615",
         "invalid type: integer `18446744073709551615`, expected struct Character"},
        {false, "1.5", "invalid type: floating point `1.5`, expected struct Character"},
        {false, "3.0", "invalid type: floating point `3.0`, expected struct Character"},
        {false, "1e20",
         "invalid type: floating point `100000000000000000000.0`, expected struct Character"},
        {false, "true", "invalid type: boolean `true`, expected struct Character"},
        {false, "null", "invalid type: null, expected struct Character"},
        {false, R"("x")", R"(invalid type: string "x", expected struct Character)"},
        {false, R"("a\"b\n")", R"(invalid type: string "a\"b\n", expected struct Character)"},
        // Character: missing, duplicate and mistyped members.
        {false, R"({"world":"w","save":"s","world_name":"n","name":"c"})",
         "missing field `location`"},
        {false, R"({"save":"s","world_name":"n"})", "missing field `world`"},
        {false, R"({"world":"w","world_name":"n","location":1})", "missing field `save`"},
        {false, R"({"world":"w","save":"s","location":1})", "missing field `world_name`"},
        {false, R"({"world":5,"save":"s","world_name":"n","location":1})",
         "invalid type: integer `5`, expected path string"},
        {false, R"({"world":"w","save":[],"world_name":"n","location":1})",
         "invalid type: sequence, expected path string"},
        {false, R"({"world":"w","save":"s","world_name":{},"location":1})",
         "invalid type: map, expected a string"},
        {false, R"({"world":"w","save":"s","world_name":"n","name":false,"location":1})",
         "invalid type: boolean `false`, expected a string"},
        // A mistyped member is reported before a member found missing later.
        {false, R"({"name":1})", "invalid type: integer `1`, expected a string"},
        // Character by position.
        {false, "[]", "invalid length 0, expected struct Character with 5 elements"},
        {false, R"(["w","s"])", "invalid length 2, expected struct Character with 5 elements"},
        {false, R"(["w","s","n",null,1,2])", "invalid length 6, expected fewer elements in array"},
        {false, R"(["w",null,"n",null,1])", "invalid type: null, expected path string"},
        // ScanResult.
        {true, "1", "invalid type: integer `1`, expected struct ScanResult"},
        {true, R"("r")", R"(invalid type: string "r", expected struct ScanResult)"},
        {true, R"({"errors":[]})", "missing field `characters`"},
        {true, R"({"characters":[]})", "missing field `errors`"},
        {true, "{}", "missing field `characters`"},
        {true, R"({"characters":{},"errors":[]})", "invalid type: map, expected a sequence"},
        {true, R"({"characters":[],"errors":"x"})",
         R"(invalid type: string "x", expected a sequence)"},
        {true, R"({"characters":[],"errors":["ok",5]})",
         "invalid type: integer `5`, expected a string"},
        {true, R"({"characters":[5],"errors":[]})",
         "invalid type: integer `5`, expected struct Character"},
        {true, R"({"characters":[{"world":"w"}],"errors":[]})", "missing field `save`"},
        {true, "[[]]", "invalid length 1, expected struct ScanResult with 2 elements"},
        {true, "[[],[],[]]", "invalid length 3, expected fewer elements in array"},
    };
    // The rows share this one check, so the input is printed to tell which of them failed.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.input, c.whole_result), c.error) << c.input;
}

}  // namespace
}  // namespace corvane
