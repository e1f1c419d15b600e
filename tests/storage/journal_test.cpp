/*
 * Checks the journal record in both directions: the exact bytes write_journal leaves on disk, and
 * what the reader accepts or refuses. Writing goes through a temporary file beside the journal,
 * which is then renamed over it, so the tests look at both names after success and after failure.
 * read_journal takes a path and parse_journal a text, which lets the malformed cases run without a
 * disk. Tests that need a faulty record start from sample_journal() and spoil one field.
 */
#include "storage/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "platform/path_text.h"
#include "support/system.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_test_file;
using test_support::TempDir;
using test_support::write_test_file;

// Sixty-four characters, written to the file unchanged as the "expected" value.
const std::string fingerprint(64, 'a');

// Returns a new record on each call, so a test may change its own copy. The target goes through
// path_from_utf8 because it is not ASCII: on Windows a plain narrow string would be read in the
// system's code page.
Journal sample_journal() {
    return Journal{path_from_utf8("/games/example/save/世界"), "/games/example/velmora-backups/17-4/stage",
                   "/games/example/velmora-backups/17-4/original", JournalPhase::staging, fingerprint};
}

using test_support::error_of;

TEST(Journal, FileFormByteForByte) {
    TempDir dir;
    // The folder "records" does not exist yet; write_journal has to create it.
    const fs::path path = dir / "records" / "17-4.journal.json";
    write_journal(path, sample_journal());
    // Fixes the key order, the two-space indent, the unescaped Chinese text and the missing
    // newline after the last brace.
    EXPECT_EQ(read_test_file(path),
              "{\n"
              "  \"target\": \"/games/example/save/世界\",\n"
              "  \"stage\": \"/games/example/velmora-backups/17-4/stage\",\n"
              "  \"backup\": \"/games/example/velmora-backups/17-4/original\",\n"
              "  \"phase\": \"staging\",\n"
              "  \"expected\": \"" + fingerprint + "\"\n"
              "}");
    // The temporary name swaps the last extension: 17-4.journal.json is written as
    // 17-4.journal.tmp, and the rename leaves nothing under that name.
    EXPECT_FALSE(test_support::exists(dir / "records" / "17-4.journal.tmp"));
    EXPECT_EQ(read_journal(path), sample_journal());

    Journal odd = sample_journal();
    // A quote, a backslash and a newline each need a JSON escape.
    odd.target = "/a \"quoted\"\\dir\n";
    odd.phase = JournalPhase::complete;
    write_journal(path, odd);
    EXPECT_EQ(read_journal(path), odd);
    // Looks at the raw text as well, since a round trip alone would pass if writer and reader
    // shared the same mistake.
    EXPECT_NE(read_test_file(path).find(R"("target": "/a \"quoted\"\\dir\n")"), std::string::npos);
}

TEST(Journal, LeftoverTemporaryFileIsTruncatedAndReplaced) {
    TempDir dir;
    const fs::path path = dir / "1-2.journal.json";
    // The leftover is longer than the new journal. If it were not truncated, x characters would
    // remain after the closing brace and the read below would fail.
    write_test_file(dir / "1-2.journal.tmp", std::string(4096, 'x'));
    // Not JSON, so reading a journal back proves that this file was replaced.
    write_test_file(path, "old journal");
    write_journal(path, sample_journal());
    EXPECT_EQ(read_journal(path), sample_journal());
    EXPECT_FALSE(test_support::exists(dir / "1-2.journal.tmp"));
}

TEST(Journal, WriteFailures) {
    TempDir dir;
    // Neither path names a file inside a folder, so there is nowhere to put a temporary file.
    EXPECT_EQ(error_of([&] { write_journal("/", sample_journal()); }), "missing parent");
    EXPECT_EQ(error_of([&] { write_journal("", sample_journal()); }), "missing parent");

    Journal bad = sample_journal();
    bad.stage = test_support::path_with_invalid_name(dir.path());
    EXPECT_EQ(error_of([&] { write_journal(dir / "b.journal.json", bad); }),
              "path contains invalid UTF-8 characters");
    EXPECT_FALSE(test_support::exists(dir / "b.journal.json"));
    // The temporary file is opened before the paths are turned into text, so this failure leaves
    // it behind empty while the journal itself never appears.
    EXPECT_EQ(read_test_file(dir / "b.journal.tmp"), "");

    // The final move cannot replace a folder: the temporary file stays.
    write_test_file(dir / "c.journal.json" / "inside", "x");
    EXPECT_EQ(error_of([&] { write_journal(dir / "c.journal.json", sample_journal()); }),
              "atomic rename failed: " + test_support::system_error_text(test_support::SystemError::is_a_folder));
    // The file left behind holds the whole record: the contents were complete before the rename
    // was tried.
    EXPECT_EQ(parse_journal(read_test_file(dir / "c.journal.tmp")), sample_journal());

    // A parent that cannot be created.
    write_test_file(dir / "file", "x");
    // This error has no "atomic rename failed" prefix, because it arises earlier, while the parent
    // folder is being made.
    EXPECT_EQ(error_of([&] { write_journal(dir / "file" / "d.journal.json", sample_journal()); }),
              test_support::system_error_text(test_support::SystemError::not_a_folder));
}

TEST(Journal, ReadsObjectAndArrayForms) {
    // The short "ff" is accepted, so the reader does not insist on the 64 characters of a real
    // fingerprint.
    const Journal want{"/t", "/s", "/b", JournalPhase::prepared, "ff"};
    const char* accepted[] = {
        R"({"target":"/t","stage":"/s","backup":"/b","phase":"prepared","expected":"ff"})",
        " \n\t\r{ \"expected\" : \"ff\", \"phase\":\"prepared\", \"backup\":\"/b\", "
        "\"stage\":\"/s\", \"target\":\"/t\" } \n",
        // Other keys are skipped, whatever they hold, fields' keys deeper down included.
        R"({"x":{"a":[1,-2.5e3,1e400,true,null,{"b":"\ud83d\ude00"}]},"target":"/t","stage":"/s",)"
        R"("backup":"/b","y":[],"phase":"prepared","expected":"ff","z":{}})",
        R"({"x":{"target":5,"phase":[]},"target":"/t","stage":"/s","backup":"/b","phase":"prepared",)"
        R"("expected":"ff"})",
        R"(["/t","/s","/b","prepared","ff"])",
        R"([ "/t" , "/s" , "/b" , "prepared" , "ff" ])",
        // Escapes are decoded, keys included.
        R"({"t\u0061rget":"\/t","stage":"/s","backup":"/b","phase":"pr\u0065pared","expected":"ff"})",
    };
    // Each form gives the same record; in an array the position decides: target, stage, backup,
    // phase, expected. The number 1e400 is too large for a double but passes here inside a skipped
    // value, while ReadErrors shows it refused as the value of a field.
    for (const char* text : accepted) EXPECT_EQ(parse_journal(text), want) << text;

    EXPECT_EQ(parse_journal(R"(["/\u4e16\ud83d\ude00","","","","\t"])").target,
              path_from_utf8("/世😀"));
}

// A phase text the journal does not know reads, and is never written.
TEST(Journal, OtherPhaseTextReadsAsUnrecognised) {
    // The match is exact: "Complete" fails by its capital letter and "rolled_back " by its
    // trailing space, yet neither makes the read fail.
    for (const char* text : {"p", "", "Complete", "rolled_back "}) {
        const Journal j = parse_journal(std::string(R"(["/t","/s","/b",")") + text + R"(","e"])");
        EXPECT_EQ(j.phase, JournalPhase::unrecognised) << text;
    }
    TempDir dir;
    Journal bad = sample_journal();
    bad.phase = JournalPhase::unrecognised;
    // The phase keeps no trace of the text it was read from, so there is nothing faithful to write
    // back.
    EXPECT_EQ(error_of([&] { write_journal(dir / "u.journal.json", bad); }),
              "unrecognised journal phase");
    EXPECT_FALSE(test_support::exists(dir / "u.journal.json"));
}

TEST(Journal, ReadErrors) {
    // Holds strings rather than pointers because many cases are joined together from pieces.
    struct Case {
        std::string text;
        std::string error;
    };
    // The fields except target, so that a case can put its own target in front or leave it out.
    // The phase "p" is unknown but is no error on reading, so it does not hide the fault under
    // test.
    const std::string rest = R"("stage":"/s","backup":"/b","phase":"p","expected":"e")";
    // The field rules and the type errors; the first fault in the text is the
    // one named. Text that is not JSON fails with the parser's description.
    const Case cases[] = {
        {"", "incomplete JSON"},
        {"   ", "incomplete JSON"},
        {"5", "invalid type: integer `5`, expected struct Journal"},
        {"-7", "invalid type: integer `-7`, expected struct Journal"},
        {"1.5", "invalid type: floating point `1.5`, expected struct Journal"},
        {"2e3", "invalid type: floating point `2000.0`, expected struct Journal"},
        {"-0", "invalid type: floating point `-0.0`, expected struct Journal"},
        {"1e400", "number out of range"},
        {"01", "invalid type: integer `0`, expected struct Journal"},
        {"true", "invalid type: boolean `true`, expected struct Journal"},
        {"null", "invalid type: null, expected struct Journal"},
        {"nul", "incomplete JSON"},
        {"nulx", "syntax error"},
        {R"("a\"b")", R"(invalid type: string "a\"b", expected struct Journal)"},
        {"x", "syntax error"},
        {"[]", "invalid length 0, expected struct Journal with 5 elements"},
        {R"(["/t","/s"])", "invalid length 2, expected struct Journal with 5 elements"},
        {R"(["/t","/s","/b","p","e","x"])", "trailing characters"},
        {R"(["/t","/s","/b","p","e",[]])", "trailing characters"},
        {R"(["/t","/s","/b","p","e",])", "syntax error"},
        {R"(["/t","/s",])", "syntax error"},
        {R"(["/t" "/s"])", "syntax error"},
        {R"(["/t",)", "incomplete JSON"},
        {R"(["/t")", "incomplete JSON"},
        {R"([5,"/s","/b","p","e"])", "invalid type: integer `5`, expected path string"},
        {R"({"target":"/t",)" + rest + "}x", "extra data"},
        {R"({"target":"/t",)" + rest + "} {}", "extra data"},
        {R"({"target":"/t",)" + rest + ",}", "syntax error"},
        {R"({"target":"/t",)" + rest, "incomplete JSON"},
        {"{" + rest + "}", "missing field `target`"},
        {R"({"target":"/t","stage":"/s","backup":"/b","expected":"e"})", "missing field `phase`"},
        {R"({"target":"/t","target":"/u",)" + rest + "}", "duplicate field `target`"},
        {R"({"target":"/t","target":5,)" + rest + "}", "duplicate field `target`"},
        {R"({"target":5,"target":"/u",)" + rest + "}", "invalid type: integer `5`, expected path string"},
        {R"({"target":-0,)" + rest + "}", "invalid type: floating point `-0.0`, expected path string"},
        {R"({"target":1e400,)" + rest + "}", "number out of range"},
        {R"({"target":"/t",)" + rest + R"(,"x":[5,"5",{}]x)", "syntax error"},
        {R"({"target":"/t",)" + rest + R"(,"phase":"q"})", "duplicate field `phase`"},
        {R"({"target":5,)" + rest + "}", "invalid type: integer `5`, expected path string"},
        {R"({"target":"/t","stage":"/s","backup":"/b","phase":5,"expected":"e"})",
         "invalid type: integer `5`, expected a string"},
        {R"({"target":"/t","stage":"/s","backup":"/b","phase":"p","expected":[]})",
         "invalid type: sequence, expected a string"},
        {R"({"target":{},)" + rest + "}", "invalid type: map, expected path string"},
        {R"({"target" "/t"})", "syntax error"},
        {R"({"target":"/t" "stage"})", "syntax error"},
        {R"({5:"/t"})", "syntax error"},
        {R"({"x":[1,]})", "syntax error"},
        {R"({"x":[1 2]})", "syntax error"},
        {R"({"x":{"a" 1}})", "syntax error"},
        {R"({"x":{"a":1,}})", "syntax error"},
        {R"({"x":[)", "incomplete JSON"},
        {R"({"x":1.})", "syntax error"},
        {"{\"target\":\"/t\x01\"}", "syntax error"},
        {R"({"target":"\q"})", "syntax error"},
        {R"({"target":"\u12G4"})", "expected hex digit"},
        {R"({"target":"\udc00"})", "illegal trailing surrogate"},
        {R"({"target":"\ud800x"})", "syntax error"},
        {R"({"target":"\ud800\u0041"})", "illegal trailing surrogate"},
        {R"({"target":"abc)", "incomplete JSON"},
        {"{\"target\":\"\xff\"}", "syntax error"},
        // The parser's rules hold in the values passed over too.
        {R"({"x":"\ud800",)" + rest + "}", "syntax error"},
        {"{\"x\":\"\xff\"," + rest + "}", "syntax error"},
        {R"({"x":)" + std::string(json_max_depth, '[') + std::string(json_max_depth, ']') + "," + rest + "}",
         "too deep"},
    };
    // Two pairs of cases show the order of the checks. After "/t", a second target holding 5 is a
    // duplicate, since the key is judged before its value; with 5 first, its type is the fault
    // named. "nul" merely ends too early and is incomplete, while "nulx" has a wrong character and
    // is a syntax error. In the last case the arrays lie inside the outer object, so the nesting
    // is json_max_depth + 1.
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { parse_journal(c.text); }), c.error) << c.text;
    }
}

}  // namespace
}  // namespace corvane
