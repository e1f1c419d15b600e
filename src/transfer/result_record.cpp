/*
 * Builds the JSON record of a committed transfer and writes it to disk. The record holds two lists
 * of warnings: the migration's inside "report" and the commit's at the top level.
 * transfer_in_stage runs both steps inside an attempt, so an error from either becomes a warning
 * and the transfer still counts as done.
 */
#include "transfer/result_record.h"

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "platform/path_text.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// An empty list gives an empty array, so "warnings" is present even with nothing to report.
JsonArray string_array(const std::vector<std::string>& texts) {
    JsonArray array;
    array.reserve(texts.size());
    for (const std::string& text : texts) array.emplace_back(text);
    return array;
}

}  // namespace

Json report_to_json(const MigrationReport& report) {
    JsonObject obj;
    set_member(obj, "maps", Json(report.maps));
    set_member(obj, "vehicles", Json(report.vehicles));
    set_member(obj, "npcs", Json(report.npcs));
    set_member(obj, "monsters", Json(report.monsters));
    set_member(obj, "missions", Json(report.missions));
    set_member(obj, "extra_cells", Json(report.extra_cells));
    set_member(obj, "warnings", Json(string_array(report.warnings)));
    return Json(std::move(obj));
}

Json build_result_record(const fs::path& backup, const MigrationReport& report,
                         const std::vector<std::string>& commit_warnings) {
    // A lossy form would name a folder that does not exist; the record is
    // better left unwritten (the caller turns this into a warning).
    const std::string backup_text = strict_path_text(backup);

    JsonObject obj;
    // A constant, since transfer_in_stage builds the record only after commit_transaction has
    // returned.
    set_member(obj, "success", Json(true));
    set_member(obj, "backup", Json(backup_text));
    set_member(obj, "report", report_to_json(report));
    set_member(obj, "warnings", Json(string_array(commit_warnings)));
    return Json(std::move(obj));
}

void write_json_atomic(const fs::path& path, const Json& value, const FaultHook& fault) {
    // The lambda captures `value` by reference, so the tree is not copied.
    write_file_atomic(path, [&] { return to_pretty(value); }, fault);
}

}  // namespace corvane
