/*
 * Checks the JSON text of a transfer's result record and how it reaches the disk. A migration
 * report is turned into JSON and wrapped with the backup path and the transfer's own warnings; the
 * writer then puts a JSON value into a temporary file beside the goal and moves it into place. The
 * first tests compare exact texts, the later ones look at what stays on disk after a success or a
 * failure.
 */
#include "transfer/result_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"
#include "support/system.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_test_file;
using test_support::TempDir;
using test_support::write_test_file;

using test_support::error_of;

TEST(ResultRecord, FileFormByteForByte) {
    TempDir dir;
    // The last count is 2^64 - 1, which a signed integer or a double cannot hold exactly, so it
    // shows that counts are printed as unsigned integers. The second warning needs four kinds of
    // escape in the file, while the Chinese text must stay unescaped.
    MigrationReport report{3, 1, 2, 0, 4, 18446744073709551615ull, {"任务 7 的 NPC 缺失", "tab\there \"q\" \\ \x01"}};
    const fs::path record = dir / "state" / "result.json";
    // The state folder does not exist yet, so the writer has to create it.
    write_json_atomic(record, build_result_record("C:\\games\\velmora-backups\\1-2\\original", report,
                                                  {"存档已提交，但完成日志写入失败：disk full；日志：x"}));
    EXPECT_EQ(read_test_file(record),
              "{\n"
              "  \"success\": true,\n"
              "  \"backup\": \"C:\\\\games\\\\velmora-backups\\\\1-2\\\\original\",\n"
              "  \"report\": {\n"
              "    \"maps\": 3,\n"
              "    \"vehicles\": 1,\n"
              "    \"npcs\": 2,\n"
              "    \"monsters\": 0,\n"
              "    \"missions\": 4,\n"
              "    \"extra_cells\": 18446744073709551615,\n"
              "    \"warnings\": [\n"
              "      \"任务 7 的 NPC 缺失\",\n"
              "      \"tab\\there \\\"q\\\" \\\\ \\u0001\"\n"
              "    ]\n"
              "  },\n"
              "  \"warnings\": [\n"
              "    \"存档已提交，但完成日志写入失败：disk full；日志：x\"\n"
              "  ]\n"
              "}");
    EXPECT_FALSE(test_support::exists(dir / "state" / "result.tmp"));
}

TEST(ResultRecord, EmptyReportAndNoWarnings) {
    // An empty list stays on one line as [] even in the indented form.
    EXPECT_EQ(to_pretty(report_to_json(MigrationReport{})),
              "{\n  \"maps\": 0,\n  \"vehicles\": 0,\n  \"npcs\": 0,\n  \"monsters\": 0,\n"
              "  \"missions\": 0,\n  \"extra_cells\": 0,\n  \"warnings\": []\n}");
    const Json record = build_result_record("/g/velmora-backups/1-2/original", MigrationReport{}, {});
    EXPECT_EQ(to_compact(record),
              R"({"success":true,"backup":"/g/velmora-backups/1-2/original","report":{"maps":0,)"
              R"("vehicles":0,"npcs":0,"monsters":0,"missions":0,"extra_cells":0,"warnings":[]},)"
              R"("warnings":[]})");
}

TEST(ResultRecord, BackupThatIsNoValidUnicodeIsRefused) {
    // The bad name sits in a parent folder, not in the last part, and the path as a whole is still
    // refused.
    EXPECT_EQ(error_of([] { build_result_record(test_support::path_with_invalid_name("/g") / "original", MigrationReport{}, {}); }),
              "path contains invalid UTF-8 characters");
}

TEST(WriteJsonAtomic, ReplacesTheOldFileWhole) {
    TempDir dir;
    const fs::path record = dir / "result.json";
    // An earlier, longer record and a temporary file left by a failed write.
    write_test_file(record, std::string(1000, 'x'));
    // Both leftovers are longer than the new text, so old bytes that were not cut off would show
    // in the comparison.
    write_test_file(dir / "result.tmp", std::string(2000, 'y'));
    write_json_atomic(record, Json(JsonArray{1, "二"}));
    EXPECT_EQ(read_test_file(record), "[\n  1,\n  \"二\"\n]");
    EXPECT_FALSE(test_support::exists(dir / "result.tmp"));
}

TEST(WriteJsonAtomic, Failures) {
    TempDir dir;
    EXPECT_EQ(error_of([] { write_json_atomic("", Json(true)); }), "missing parent");
    EXPECT_EQ(error_of([] { write_json_atomic("/", Json(true)); }), "missing parent");

    // The move cannot replace a folder that holds something.
    write_test_file(dir / "result.json" / "inside", "keep");
    const std::string error = error_of([&] { write_json_atomic(dir / "result.json", Json(true)); });
    EXPECT_EQ(error.rfind("atomic rename failed: ", 0), 0u) << error;
    EXPECT_EQ(read_test_file(dir / "result.json" / "inside"), "keep");
    // The move comes last, so when it fails the temporary file already holds the complete new
    // text, and it is left there.
    EXPECT_EQ(read_test_file(dir / "result.tmp"), "true");

    // A folder that cannot be created: a file stands in its way.
    write_test_file(dir / "file", "");
    EXPECT_NE(error_of([&] { write_json_atomic(dir / "file" / "sub" / "result.json", Json(true)); }), "");
}

}  // namespace
}  // namespace corvane
