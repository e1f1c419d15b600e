#pragma once
// The one way to read and write a world save: a world folder, the index of its
// zzip archives and an in-memory overlay of written files. Files are named by
// world-relative path; whether one lies loose on disk or inside an archive is
// hidden. Reads see earlier writes; nothing reaches the disk before
// write_changed_archives. All operations throw corvane::Error on failure.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "storage/rel_path.h"
#include "storage/zzip.h"

namespace corvane {

struct ArchiveRecord {
    // The archive's world-relative path (also its key in WorldStorage::archives).
    RelPath path;
    // The archive's dictionary bytes; empty when it has none or it could not be read.
    std::string dictionary;
    // The decoded entries; absent until first needed. Reading may fill it,
    // hence mutable.
    mutable std::optional<ZzipEntries> entries;
    // Set once any entry was written through the storage; never cleared.
    bool dirty = false;
};

struct IndexEntry {
    // The world-relative path of the archive holding the file.
    RelPath archive;
    // The entry name inside that archive.
    std::string name;
};

struct WorldStorage {
    // The world folder, as the caller gave it.
    std::filesystem::path root;
    std::map<RelPath, ArchiveRecord> archives;
    // Archived file path -> where it lives.
    std::map<RelPath, IndexEntry> index;
    // Written files that live in no archive, and after write_changed_archives
    // the re-encoded archives themselves.
    std::map<RelPath, std::string> overlay;
};

// Where the entries of an archive found on disk belong.
struct ArchivePlacement {
    // Dictionary file in the world folder; empty when the archive has none.
    RelPath dictionary;
    // Folder that the entry names are joined to.
    RelPath base;
};

// Classifies an archive by its world-relative path; none when it is not
// indexed at all (its text contains ".mm1").
std::optional<ArchivePlacement> classify_archive(const RelPath& archive);

// Where a newly written file goes when it belongs in an archive.
struct ArchiveRoute {
    RelPath archive;
    RelPath dictionary;
    std::string name;
};

// Routes a file that the index does not know. `world_has_dictionary` tells
// whether any of "maps.dict", "mmr.dict", "overmaps.dict" exists in the world
// folder. None means the overlay.
std::optional<ArchiveRoute> route_new_file(const RelPath& file, bool world_has_dictionary);

// Opens a world folder: walks it and indexes its archives (headers and
// indexes only, nothing is decompressed).
WorldStorage open_world_storage(const std::filesystem::path& root);

// A copy of the file's bytes: from the overlay, from its archive (loaded on
// first use), or from disk.
std::string read_world_file(const WorldStorage& storage, const RelPath& path);
// read_world_file followed by parse_save_text.
Json read_world_json(const WorldStorage& storage, const RelPath& path);
// True when the overlay or the index holds the path, or it is a regular file
// on disk (links followed). Never fails; applies no path rule.
bool world_file_exists(const WorldStorage& storage, const RelPath& path);
// Every file the storage can read: loose files on disk (archives and
// dictionaries included), archived files and written files; sorted, no repeats.
std::vector<RelPath> list_world_files(const WorldStorage& storage);

// Keeps the bytes in memory: in the file's archive, or in the overlay.
void write_world_file(WorldStorage& storage, const RelPath& path, std::string bytes);
// Writes the value as compact JSON text.
void write_world_json(WorldStorage& storage, const RelPath& path, const Json& value);
// Re-encodes every dirty archive whole into the overlay, then writes every
// overlay file in place below the root, each flushed to the device.
void write_changed_archives(WorldStorage& storage);

// Parses a game file's text: UTF-8, any leading byte-order marks skipped, one
// leading "#" line dropped, then one JSON value.
Json parse_save_text(std::string_view bytes);

}  // namespace corvane
