#pragma once
// The one way to read and write a world save: a world folder, the index of its
// zzip archives and an in-memory overlay of written files. Files are named by
// world-relative path; whether one lies loose on disk or inside an archive is
// hidden. Reads see earlier writes; nothing reaches the disk before
// write_changed_archives. All operations throw corvane::Error on failure.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    // not be read. Null only until first needed in a storage whose
    // dictionaries are read lazily.
    mutable std::shared_ptr<const std::string> dictionary;
    // The decoded entries; absent until first needed. Reading may fill it,
    // hence mutable. Readers may share the decoded entries (see
    // read_world_shared): a write to an archive whose entries are shared
    // writes into a copy, so what a reader holds never changes. A clean
    // archive may be dropped again after reading (see WorldStorage).
    mutable std::shared_ptr<ZzipEntries> entries;
    // Set once any entry was written through the storage; never cleared.
    bool dirty = false;
    // In a storage opened with an index filter: the entry names it indexes,
    // the only ones decoded.
    std::vector<std::string> indexed;
};

struct IndexEntry {
    // The world-relative path of the archive holding the file.
    RelPath archive;
    // The entry name inside that archive.
    std::string name;
};

// An open world. Only the storage code below changes it; others read what
// it holds through the const views.
class WorldStorage {
public:
    // The world folder, as the caller gave it.
    const std::filesystem::path& root() const { return m_.root; }
    const std::map<RelPath, ArchiveRecord>& archives() const { return m_.archives; }
    // Archived file path -> where it lives.
    const std::map<RelPath, IndexEntry>& index() const { return m_.index; }
    // Written files that live in no archive, and after write_changed_archives
    // the re-encoded archives themselves.
    const std::map<RelPath, std::string>& overlay() const { return m_.overlay; }
    // Dictionary file -> its bytes, read once for all the archives using it.
    const std::map<RelPath, std::shared_ptr<const std::string>>& dictionaries() const { return m_.dictionaries; }

private:
    friend struct WorldStorageAccess;      // the storage code
    friend struct WorldStorageTestAccess;  // tests that break a storage on purpose

    struct Members {
        std::filesystem::path root;
        std::map<RelPath, ArchiveRecord> archives;
        std::map<RelPath, IndexEntry> index;
        std::map<RelPath, std::string> overlay;
        // Filled as archives are made or first decoded (see
        // WorldOpenOptions::lazy_dictionaries), hence mutable.
        mutable std::map<RelPath, std::shared_ptr<const std::string>> dictionaries;
        // Archives decoded by reads, oldest first. Of these only the most
        // recent few stay decoded while clean: memory follows what a caller
        // works on, not what it has read. Dirty archives always keep their
        // entries.
        mutable std::deque<std::pair<RelPath, std::uint64_t>> decoded;  // with their decoded bytes
        mutable std::uint64_t decoded_bytes = 0;                           // of those in `decoded`
        // Opened with an index filter: only the indexed entries of an archive
        // are decoded, for each read on its own and never kept, and the
        // storage cannot be written.
        bool partial = false;
        bool lazy_dictionaries = false;
    };
    Members m_;
};

// Clean archives a storage keeps decoded after reading them: at most this
// many, and beyond the most recent one no more than
// world_storage_decoded_bytes together (eight of the largest real map
// archives, 11 MB each, stay within it).
inline constexpr std::size_t world_storage_decoded_archives = 8;
inline constexpr std::uint64_t world_storage_decoded_bytes = std::uint64_t{128} * 1024 * 1024;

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

// How a world is opened; the default opens it whole.
struct WorldOpenOptions {
    // When set, only the archived files it accepts are indexed, given the
    // archive's base folder and the entry's path (the file is the one joined
    // to the other). Every entry is still checked as when opening the world
    // whole (the safe path rule, no file named twice), with the same
    // failures in the same order. Only archives holding an indexed file get
    // a record; only their indexed entries are ever decoded, each read on its
    // own, and the storage cannot be written. A read's bytes stay charged to
    // the decode budget while the caller holds them: a caller drops them
    // before its next read (see decode_budget.h).
    std::function<bool(const RelPath& base, const RelPath& entry)> index_file;
    // Each archive's dictionary is read when the archive is first decoded,
    // not when the world is opened.
    bool lazy_dictionaries = false;
    // The archives are listed on the calling thread, one after the other
    // (for callers that open worlds side by side).
    bool on_this_thread = false;
    // When set, receives the files the walk found (walk_world's list).
    std::vector<RelPath>* walked = nullptr;
};

// Opens a world folder: walks it and indexes its archives (headers and
// indexes only, nothing is decompressed). Each dictionary file is read once.
WorldStorage open_world_storage(const std::filesystem::path& root, const WorldOpenOptions& options = {});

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
