#pragma once
// The one way to read and write a world save: a world folder, the index of its
// zzip archives and an in-memory overlay of written files. Files are named by
// world-relative path; whether one lies loose on disk or inside an archive is
// hidden. Reads see earlier writes; nothing reaches the disk before
// write_changed_archives. All operations throw corvane::Error on failure.
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
    // The archive's dictionary bytes, shared by every archive of the storage
    // that uses the same dictionary file; empty when it has none or it could
    // not be read. Never null.
    std::shared_ptr<const std::string> dictionary;
    // The decoded entries; absent until first needed. Reading may fill it,
    // hence mutable. Readers may share the decoded entries (see
    // read_world_shared): a write to an archive whose entries are shared
    // writes into a copy, so what a reader holds never changes. A clean
    // archive may be dropped again after reading (see WorldStorage).
    mutable std::shared_ptr<ZzipEntries> entries;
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
    // Dictionary file -> its bytes, read once for all the archives using it.
    std::map<RelPath, std::shared_ptr<const std::string>> dictionaries;
    // Archives decoded by reads, oldest first. Of these only the most recent
    // few stay decoded while clean: memory follows what a caller works on,
    // not what it has read. Dirty archives always keep their entries.
    mutable std::deque<RelPath> decoded;
};

// Clean archives a storage keeps decoded after reading them.
inline constexpr std::size_t world_storage_decoded_archives = 8;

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

// Routes a file that the index does not know. `dictionary_present` tells
// whether any of "maps.dict", "mmr.dict", "overmaps.dict" exists in the world
// folder. None means the overlay.
std::optional<ArchiveRoute> route_new_file(const RelPath& file, bool dictionary_present);

// One archive that a world folder's storage indexes, as far as its header
// and index tell: nothing decoded, no dictionary read.
struct ArchiveListing {
    RelPath path;
    ArchivePlacement placement;
    // The entry names in the order the index stores them, repeats included.
    std::vector<std::string> names;
    // Why the header or index could not be read ("reading {path}" over the
    // zzip error); null when `names` holds them.
    std::exception_ptr failure;
};

// The indexed archives among `files` (world-relative paths of the folder
// `root`, as walk_world gives them), in the order of `files`, their headers
// and indexes read on several threads. Each archive keeps its own failure,
// so a caller can meet them in the order one-by-one reading would.
std::vector<ArchiveListing> list_world_archives(const std::filesystem::path& root,
                                                const std::vector<RelPath>& files);

// Opens a world folder: walks it and indexes its archives (headers and
// indexes only, nothing is decompressed). Each dictionary file is read once.
WorldStorage open_world_storage(const std::filesystem::path& root);

// A copy of the file's bytes: from the overlay, from its archive (loaded on
// first use), or from disk.
std::string read_world_file(const WorldStorage& storage, const RelPath& path);
// The same bytes without a copy of an archived file: the pointer shares the
// decoded archive entry (or holds the bytes read), so the bytes stay valid
// and unchanged for as long as the caller keeps the pointer, whatever the
// storage does meanwhile. Never null.
std::shared_ptr<const std::string> read_world_shared(const WorldStorage& storage, const RelPath& path);
// read_world_shared followed by parse_world_json.
Json read_world_json(const WorldStorage& storage, const RelPath& path);
// The same, building the value in `arena`.
Json read_world_json(const WorldStorage& storage, const RelPath& path, JsonArena& arena);

// Reads every file of `paths` and calls use(i, bytes) with the bytes of
// paths[i], valid during the call. The calls run on several threads at once,
// each archive decoded once for all its files and dropped after use (the
// storage's own decoded archives are used, and none are added); `use` must
// only touch what belongs to its i. Returns the failure of each path (read or
// `use`), null where it succeeded: the same failure a read_world_file and
// `use` of that path alone would have met. The storage is only read.
std::vector<std::exception_ptr> read_world_files(const WorldStorage& storage, const std::vector<RelPath>& paths,
                                                 const std::function<void(std::size_t, std::string_view)>& use);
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
// overlay file in place below the root, each flushed to the device. Both run
// on several threads; a failure is that of the first archive or file in path
// order that failed, and files after it may have been written too.
void write_changed_archives(WorldStorage& storage);

// The JSON text of a game file: its bytes checked to be UTF-8, any leading
// byte-order marks skipped, one leading "#" line dropped. The result is valid
// UTF-8 as a whole (see parse_valid_utf8_json).
std::string_view save_text_json(std::string_view bytes);
// Parses a game file's text: save_text_json, then one JSON value.
Json parse_save_text(std::string_view bytes);
// The same, building the value in `arena`.
Json parse_save_text(std::string_view bytes, JsonArena& arena);

// `fault`, met in the contents of the file `path` of `storage`, with the
// file named the way a failed read names it: "reading {}" with the archive
// and "entry {}" with the entry for an archived file, "reading {}" with the
// path for any other.
Error world_file_error(const WorldStorage& storage, const RelPath& path, const Error& fault);
// parse_save_text of the bytes read from `path`; a failure names the file
// (world_file_error).
Json parse_world_json(const WorldStorage& storage, const RelPath& path, std::string_view bytes);
Json parse_world_json(const WorldStorage& storage, const RelPath& path, std::string_view bytes,
                      JsonArena& arena);

}  // namespace corvane
