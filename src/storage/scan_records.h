#pragma once
// The records of a save-folder scan: one Character per character found, and
// the ScanResult of a whole scan, with their JSON form.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "storage/transaction.h"

namespace corvane {

struct Character {
    // The world folder: the save folder joined with the world folder's name.
    std::filesystem::path world;
    // The save file relative to `world`: a bare file name ending in ".sav".
    std::filesystem::path save;
    // The world folder's own name, for display.
    std::string world_name;
    // The character's name; absent when the value held none.
    std::optional<std::string> name;
    // The save's "location" value, kept exactly as stored (null when absent).
    Json location;

    bool operator==(const Character&) const = default;
};

struct ScanResult {
    // Sorted by `world`, then `save`, as byte sequences.
    std::vector<Character> characters;
    // One text per problem, in the order met.
    std::vector<std::string> errors;
    // The interrupted transfers that the recovery run before the scan settled
    // (transfer/recovery_scan.h), in the order settled. Not in the JSON form,
    // which holds what the save folder gave.
    std::vector<SettledTransaction> settled;

    bool operator==(const ScanResult&) const = default;
};

// JSON form: {"world", "save", "world_name", "name", "location"} and
// {"characters", "errors"}, members in that order. Throws Error with
// "path contains invalid UTF-8 characters" when a path is not valid UTF-8.
Json character_to_json(const Character& character);
Json scan_result_to_json(const ScanResult& result);

// Reads the records back from an object (members by key, unknown keys
// skipped) or an array (fields by position). Throws Error describing the
// first mismatch, e.g. "missing field `location`" or
// "invalid type: integer `5`, expected a string".
Character character_from_json(const Json& value);
ScanResult scan_result_from_json(const Json& value);

}  // namespace corvane
