#pragma once
// The record a committed transfer leaves behind ("result.json" in the
// recovery-records folder): where the old target world was backed up, what the
// migration moved, and the commit's warnings. Nothing in the tool reads it back.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "migration/options.h"
#include "platform/durable.h"

namespace corvane {

// The record's file name inside the recovery-records folder.
inline constexpr std::string_view result_record_name = "result.json";

// The JSON form of a migration report: an object with the keys maps, vehicles,
// npcs, monsters, missions, extra_cells (plain integers) and warnings (an
// array of strings), in that order.
Json report_to_json(const MigrationReport& report);

// The record: an object with the keys success (always true), backup (the
// backup folder's text), report (report_to_json of `report`) and warnings (the
// commit's warnings), in that order. Throws
// Error("path contains invalid UTF-8 characters") when `backup` cannot be
// written as a JSON string.
Json build_result_record(const std::filesystem::path& backup, const MigrationReport& report,
                         const std::vector<std::string>& commit_warnings);

// Writes `value` pretty-printed (two-blank indent, no final newline) to a file
// of the same name with the extension "tmp", flushes it, and moves it over
// `path` atomically, so that a reader sees the old file or the new one, never
// a partial one. The folder is created when missing. Throws "missing parent"
// when `path` has none, "atomic rename failed: {os error}" when the final move
// fails, and other I/O errors as they come. A temporary file left by a failure
// stays and is truncated by the next write. `fault` sees the write's change
// points (write_file_atomic of platform/durable.h).
void write_json_atomic(const std::filesystem::path& path, const Json& value, const FaultHook& fault = {});

}  // namespace corvane
