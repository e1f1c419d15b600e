/*
 * Feeds lists of record keys through FieldsSeen and compares the text of the first error, an empty
 * text standing for none, then pins the two texts that name an expected record.
 */
#include "storage/record_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/world_builder.h"

namespace corvane {
namespace {

using test_support::error_of;

// Only "b" carries the flag, and it alone may be absent: {"c", "x", "a"} passes, while {"b"} fails
// on "a".
constexpr std::array<RecordField, 3> fields{{{"a"}, {"b", true}, {"c"}}};

// Keys met in order, and the first fault: a key met twice, else the first
// required field not met. Other keys are skipped.
TEST(RecordFields, DuplicateAndMissingFields) {
    struct Case {
        std::vector<std::string> keys;
        std::string error;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, ""},
        {{"c", "x", "a"}, ""},
        {{"a", "c", "a"}, "duplicate field `a`"},
        {{"b", "b"}, "duplicate field `b`"},
        {{"x", "x", "a"}, "missing field `c`"},
        {{"b"}, "missing field `a`"},
        {{}, "missing field `a`"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of([&] {
                      FieldsSeen seen(fields);
                      for (const std::string& key : c.keys) {
                          const std::size_t i = seen.index_of(key);
                          EXPECT_EQ(i == FieldsSeen::none, key == "x") << key;
                          // A key outside the table has no index to mark, so "x" met twice is no
                          // duplicate and {"x", "x", "a"} fails on "c" instead.
                          if (i != FieldsSeen::none) seen.see(i);
                      }
                      seen.require_all();
                  }),
                  c.error);
    }
    EXPECT_EQ(expected_record("Journal"), "struct Journal");
    EXPECT_EQ(expected_record_length("Journal", 5), "struct Journal with 5 elements");
}

}  // namespace
}  // namespace corvane
