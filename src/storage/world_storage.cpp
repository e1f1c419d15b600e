#include "storage/world_storage.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/error.h"
#include "core/parallel.h"
#include "core/text.h"
#include "platform/fs.h"
#include "storage/save_files.h"
#include "storage/world_tree.h"

namespace corvane {

namespace fs = std::filesystem;

// The storage code's way to its members.
struct WorldStorageAccess {
    static WorldStorage::Members& of(WorldStorage& storage) { return storage.m_; }
    static const WorldStorage::Members& of(const WorldStorage& storage) { return storage.m_; }
};

namespace {

auto& in(WorldStorage& storage) { return WorldStorageAccess::of(storage); }
const auto& in(const WorldStorage& storage) { return WorldStorageAccess::of(storage); }

bool has_component(const RelPath& path, std::string_view name) {
    const auto& parts = path.components();
    return std::find(parts.begin(), parts.end(), name) != parts.end();
}

// The path with the extension removed from its file name.
RelPath without_extension(const RelPath& path) {
    std::string name = path.file_name();
    if (path.extension()) name.resize(name.rfind('.'));
    return path.parent().join(RelPath(name));
}

// A dictionary file's bytes, read once per storage; empty when there is none
// or it cannot be read.
std::shared_ptr<const std::string> shared_dictionary(const WorldStorage& storage, const RelPath& dictionary) {
    if (auto it = in(storage).dictionaries.find(dictionary); it != in(storage).dictionaries.end()) return it->second;
    std::string bytes;
    if (!dictionary.empty()) bytes = try_read_file(dictionary.under(in(storage).root)).value_or(std::string());
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    in(storage).dictionaries.emplace(dictionary, shared);
    return shared;
}

// The dictionary file of an archive found when the world was opened.
RelPath indexed_dictionary(const RelPath& archive) {
    std::optional<ArchivePlacement> placement = classify_archive(archive);
    return placement ? placement->dictionary : RelPath();
}

// The record's dictionary bytes, read now when they were left for later.
const std::string& record_dictionary(const WorldStorage& storage, const ArchiveRecord& record) {
    if (!record.dictionary) record.dictionary = shared_dictionary(storage, indexed_dictionary(record.path));
    return *record.dictionary;
}

// The context naming an archive, and the entry where one entry is at fault.
Error archive_error(const RelPath& archive, const std::string& entry, const Error& fault) {
    return fault.context(fmt::format("entry {}", lossy_utf8(entry)))
        .context(fmt::format("reading {}", archive.text()));
}

// The one text for a dictionary that zstd cannot load or decode with,
// whatever zstd says: the file to restore is the dictionary.
Error damaged_dictionary(const RelPath& dictionary) {
    return Error(fmt::format("damaged dictionary {}", dictionary.text()));
}

// The archive's entries decoded from disk, touching nothing of the storage
// but its dictionaries. `dictionary` is the dictionary file the record's
// dictionary bytes came from, named when they turn out damaged. The archive's
// bytes are charged to the decode budget while they are read and decoded,
// the entries for as long as the result holds its reservation.
std::shared_ptr<DecodedZzip> decode_archive(const WorldStorage& storage, const ArchiveRecord& record,
                                            const RelPath& dictionary) {
    const std::string& dictionary_bytes = record_dictionary(storage, record);
    const fs::path file = record.path.under(in(storage).root);
    try {
        // The size now, for the charge only: read_file reads what is there.
        DecodeReservation held;
        std::error_code ec;
        const std::uintmax_t expected = fs::file_size(file, ec);
        if (!ec) held.grow(expected);
        std::string bytes = read_file(file);
        held.resize(bytes.capacity());
        ZzipReadOptions options;
        if (in(storage).partial) {
            options.wanted = [&](const std::string& name) {
                return std::find(record.indexed.begin(), record.indexed.end(), name) != record.indexed.end();
            };
        }
        auto decoded = std::make_shared<DecodedZzip>(decode_zzip_archive(bytes, dictionary_bytes, options, std::move(held)));
        const std::uint64_t archive_bytes = bytes.capacity();
        bytes = std::string();
        decoded->held.resize(decoded->held.bytes() - archive_bytes);
        return decoded;
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::damaged_dictionary) throw damaged_dictionary(dictionary);
        throw e.context(fmt::format("reading {}", record.path.text()));
    }
}

// The decoded entries, sharing the result (and its reservation while it holds one).
std::shared_ptr<ZzipEntries> entries_of(std::shared_ptr<DecodedZzip> decoded) {
    ZzipEntries* entries = &decoded->entries;
    return std::shared_ptr<ZzipEntries>(std::move(decoded), entries);
}

// Notes a decoded archive of `bytes` decoded bytes and drops the decoded
// entries of the oldest clean ones beyond the bounds; their readers keep
// what they hold.
void remember_decoded(const WorldStorage& storage, const RelPath& archive, std::uint64_t bytes) {
    auto& decoded = in(storage).decoded;
    decoded.emplace_back(archive, bytes);
    in(storage).decoded_bytes += bytes;
    while (decoded.size() > world_storage_decoded_archives ||
           (decoded.size() > 1 && in(storage).decoded_bytes > world_storage_decoded_bytes)) {
        auto it = in(storage).archives.find(decoded.front().first);
        in(storage).decoded_bytes -= decoded.front().second;
        decoded.pop_front();
        if (it != in(storage).archives.end() && !it->second.dirty) it->second.entries.reset();
    }
}

// Loads the record's entries when absent (see decode_archive). The storage
// keeps them within its own bound, so they are no longer charged.
std::shared_ptr<ZzipEntries> load_archive(const WorldStorage& storage, const ArchiveRecord& record,
                                          const RelPath& dictionary) {
    if (!record.entries) {
        std::shared_ptr<DecodedZzip> decoded = decode_archive(storage, record, dictionary);
        const std::uint64_t bytes = decoded->held.bytes();
        decoded->held.release();
        record.entries = entries_of(std::move(decoded));
        remember_decoded(storage, record.path, bytes);
    }
    return record.entries;
}

// The entries of a loaded archive for writing: a copy first while a reader
// shares them.
ZzipEntries& writable_entries(const ArchiveRecord& record) {
    if (record.entries.use_count() > 1) record.entries = std::make_shared<ZzipEntries>(*record.entries);
    return *record.entries;
}

// An archived file's bytes, sharing the decoded entry. A storage opened with
// an index filter decodes the archive's indexed entries for this read alone,
// and the bytes stay charged while the caller holds them.
std::shared_ptr<const std::string> archived_file(const WorldStorage& storage, const IndexEntry& where) {
    const ArchiveRecord& record = in(storage).archives.at(where.archive);
    std::shared_ptr<ZzipEntries> entries =
        in(storage).partial ? entries_of(decode_archive(storage, record, indexed_dictionary(record.path)))
                            : load_archive(storage, record, indexed_dictionary(record.path));
    auto entry = entries->find(where.name);
    if (entry == entries->end()) fail("no entry found for key");
    return std::shared_ptr<const std::string>(std::move(entries), &entry->second);
}

// A loose file's bytes from disk.
std::string loose_file(const WorldStorage& storage, const RelPath& path) {
    try {
        return read_file(path.under(in(storage).root));
    } catch (const Error& e) {
        throw e.context(fmt::format("reading {}", path.text()));
    }
}

bool world_has_dictionary(const fs::path& root) {
    for (const char* name : {"maps.dict", "mmr.dict", "overmaps.dict"})
        if (path_exists(root / name)) return true;
    return false;
}

// The first UTF-8 fault of `s` described in the usual decoder wording.
std::optional<std::string> utf8_fault(std::string_view s) {
    const std::optional<Utf8Fault> fault = find_utf8_fault(s);
    if (!fault) return std::nullopt;
    if (fault->incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", fault->index);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->length, fault->index);
}

}  // namespace

std::optional<ArchivePlacement> classify_archive(const RelPath& archive) {
    if (archive.text().find(".mm1") != std::string::npos) return std::nullopt;
    if (has_component(archive, "maps")) return ArchivePlacement{"maps.dict", without_extension(archive)};
    if (has_component(archive, "overmaps"))
        return ArchivePlacement{"overmaps.dict", archive.parent().parent()};
    return ArchivePlacement{RelPath(), archive.parent()};
}

std::optional<ArchiveRoute> route_new_file(const RelPath& file, bool dictionary_present) {
    if (!dictionary_present) return std::nullopt;
    std::string name = file.file_name();
    if (file.extension() == "map")
        return ArchiveRoute{RelPath(file.parent().text() + ".zzip"), "maps.dict", name};
    // Any new file named like an overmap goes to the overmap archives, not
    // only those that is_overmap_file accepts.
    if (has_overmap_name(name))
        return ArchiveRoute{file.parent().join("overmaps").join(RelPath(name + ".zzip")), "overmaps.dict",
                            name};
    return std::nullopt;
}

namespace {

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
// and indexes read on several threads, or on this one up to the first that
// fails. Each archive keeps its own failure, so that they are met in the
// order one-by-one reading would.
std::vector<ArchiveListing> list_world_archives(const fs::path& root, const std::vector<RelPath>& files,
                                                bool on_this_thread) {
    std::vector<ArchiveListing> archives;
    for (const RelPath& path : files) {
        if (path.extension() != "zzip") continue;
        if (std::optional<ArchivePlacement> placement = classify_archive(path))
            archives.push_back(ArchiveListing{path, std::move(*placement), {}, nullptr});
    }
    auto list = [&](std::size_t i) {
        ArchiveListing& archive = archives[i];
        archive.failure = attempt([&] {
                              try {
                                  archive.names = list_zzip_entries(archive.path.under(root));
                              } catch (const Error& e) {
                                  throw e.context(fmt::format("reading {}", archive.path.text()));
                              }
                          }).failure();
    };
    if (on_this_thread) {
        for (std::size_t i = 0; i < archives.size(); ++i) {
            list(i);
            if (archives[i].failure) break;  // nothing after the first failure is looked at
        }
    } else {
        parallel_for(archives.size(), list);
    }
    return archives;
}

// Indexes every entry of every archive.
void index_every_file(WorldStorage& storage, const std::vector<ArchiveListing>& listed) {
    // Each archive's index entries are made on every core, each list up to
    // its first unsafe name; they are then taken in archive order, meeting
    // failures where a one-by-one indexing would.
    struct Indexed {
        std::vector<std::pair<RelPath, IndexEntry>> entries;
        std::exception_ptr failure;
    };
    std::vector<Indexed> indexed(listed.size());
    parallel_for(listed.size(), [&](std::size_t a) {
        const ArchiveListing& archive = listed[a];
        if (archive.failure) return;
        indexed[a].entries.reserve(archive.names.size());
        for (std::size_t e = 0; e < archive.names.size(); ++e) {
            const std::string& name = archive.names[e];
            // A name repeated at once names its file twice: nothing after it
            // needs to be made (an index may repeat one name very often).
            if (e > 0 && name == archive.names[e - 1]) {
                indexed[a].failure = std::make_exception_ptr(Error("duplicate archived entry"));
                return;
            }
            RelPath entry(name);
            try {
                require_safe_path(entry);
            } catch (const Error& e) {
                indexed[a].failure = std::make_exception_ptr(archive_error(archive.path, name, e));
                return;
            }
            indexed[a].entries.emplace_back(archive.placement.base.join(entry), IndexEntry{archive.path, name});
        }
    });
    for (std::size_t a = 0; a < listed.size(); ++a) {
        const ArchiveListing& archive = listed[a];
        if (archive.failure) std::rethrow_exception(archive.failure);
        for (auto& entry : indexed[a].entries) {
            // Entries mostly come in order, so the end is mostly the right place.
            const std::size_t before = in(storage).index.size();
            in(storage).index.emplace_hint(in(storage).index.end(), std::move(entry));
            if (in(storage).index.size() == before) fail("duplicate archived entry");
        }
        if (indexed[a].failure) std::rethrow_exception(indexed[a].failure);
        std::shared_ptr<const std::string> dictionary;
        if (!in(storage).lazy_dictionaries) dictionary = shared_dictionary(storage, archive.placement.dictionary);
        in(storage).archives.insert_or_assign(archive.path, ArchiveRecord{archive.path, std::move(dictionary), nullptr, false, {}});
    }
}

// FNV-1a over the components of a path, joined with "/", fed part by part:
// the components of base.join(entry) are those of the base, then those of a
// safe entry. Equal paths have equal components, hence equal hashes.
struct PathHash {
    std::uint64_t value = 0xcbf29ce484222325u;
    bool empty = true;
    void add(const RelPath& path) {
        for (const std::string& c : path.components()) {
            if (!empty) byte('/');
            empty = false;
            for (const char ch : c) byte(ch);
        }
    }
    void byte(char ch) {
        value ^= static_cast<unsigned char>(ch);
        value *= 0x100000001b3u;
    }
};

// A set of 64-bit hashes in an open-addressing table: no allocation per
// member.
class HashSet {
public:
    // False when `hash` is already a member.
    bool insert(std::uint64_t hash) {
        if (hash == 0) hash = 1;  // 0 marks a free slot
        if (2 * (used_ + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        // The high bits of a multiplicative mix spread similar paths apart.
        for (std::size_t i = (hash * 0x9E3779B97F4A7C15u) >> (64 - bits_);; i = (i + 1) & mask) {
            if (slots_[i] == hash) return false;
            if (slots_[i] == 0) {
                slots_[i] = hash;
                ++used_;
                return true;
            }
        }
    }

private:
    void grow() {
        std::vector<std::uint64_t> old = std::move(slots_);
        bits_ = old.empty() ? 10 : bits_ + 1;
        slots_.assign(std::size_t{1} << bits_, 0);
        used_ = 0;
        for (const std::uint64_t h : old)
            if (h != 0) insert(h);
    }
    std::vector<std::uint64_t> slots_;
    int bits_ = 0;  // slots_ holds 2^bits_ slots
    std::size_t used_ = 0;
};

// The file that entry `entry` of listed[archive] gives.
RelPath archived_file_path(const std::vector<ArchiveListing>& listed, std::size_t archive, std::size_t entry) {
    return listed[archive].placement.base.join(RelPath(listed[archive].names[entry]));
}

// True when an entry listed before entry `entry` of listed[archive] gives
// the same file. Slow, but needed only when a file's hash was met before.
bool named_before(const std::vector<ArchiveListing>& listed, std::size_t archive, std::size_t entry) {
    const RelPath file = archived_file_path(listed, archive, entry);
    for (std::size_t a = 0; a <= archive; ++a) {
        const std::size_t end = a == archive ? entry : listed[a].names.size();
        for (std::size_t e = 0; e < end; ++e)
            if (archived_file_path(listed, a, e) == file) return true;
    }
    return false;
}

// Indexes the files that `index_file` accepts, checking every entry as
// index_every_file does, with the same failures in the same order: the
// listing, then per entry the path rule and a file named twice. Every
// archived file is remembered by the hash of its path only; a hash met twice
// is settled by comparing the paths themselves.
void index_some_files(WorldStorage& storage, const std::vector<ArchiveListing>& listed,
                      const std::function<bool(const RelPath&, const RelPath&)>& index_file) {
    HashSet archived;
    for (std::size_t a = 0; a < listed.size(); ++a) {
        const ArchiveListing& archive = listed[a];
        if (archive.failure) std::rethrow_exception(archive.failure);
        const RelPath& base = archive.placement.base;
        PathHash base_hash;
        base_hash.add(base);
        std::vector<std::string> indexed;
        for (std::size_t e = 0; e < archive.names.size(); ++e) {
            const std::string& name = archive.names[e];
            const RelPath entry(name);
            try {
                require_safe_path(entry);
            } catch (const Error& fault) {
                throw archive_error(archive.path, name, fault);
            }
            PathHash hash = base_hash;
            hash.add(entry);
            if (!archived.insert(hash.value) && named_before(listed, a, e)) fail("duplicate archived entry");
            if (!index_file(base, entry)) continue;
            in(storage).index.emplace(base.join(entry), IndexEntry{archive.path, name});
            indexed.push_back(name);
        }
        if (indexed.empty()) continue;
        std::shared_ptr<const std::string> dictionary;
        if (!in(storage).lazy_dictionaries) dictionary = shared_dictionary(storage, archive.placement.dictionary);
        in(storage).archives.insert_or_assign(
            archive.path, ArchiveRecord{archive.path, std::move(dictionary), nullptr, false, std::move(indexed)});
    }
}

}  // namespace

WorldStorage open_world_storage(const fs::path& root, const WorldOpenOptions& options) {
    WorldStorage storage;
    in(storage).root = root;
    in(storage).partial = static_cast<bool>(options.index_file);
    in(storage).lazy_dictionaries = options.lazy_dictionaries;
    std::vector<RelPath> walked = walk_world(root);
    const std::vector<ArchiveListing> listed = list_world_archives(root, walked, options.on_this_thread);
    if (options.index_file) {
        index_some_files(storage, listed, options.index_file);
    } else {
        index_every_file(storage, listed);
    }
    if (options.walked != nullptr) *options.walked = std::move(walked);
    return storage;
}

std::string read_world_file(const WorldStorage& storage, const RelPath& path) {
    require_safe_path(path);
    if (auto it = in(storage).overlay.find(path); it != in(storage).overlay.end()) return it->second;
    if (auto it = in(storage).index.find(path); it != in(storage).index.end()) return *archived_file(storage, it->second);
    return loose_file(storage, path);
}

std::shared_ptr<const std::string> read_world_shared(const WorldStorage& storage, const RelPath& path) {
    require_safe_path(path);
    if (auto it = in(storage).overlay.find(path); it != in(storage).overlay.end())
        return std::make_shared<const std::string>(it->second);
    if (auto it = in(storage).index.find(path); it != in(storage).index.end()) return archived_file(storage, it->second);
    return std::make_shared<const std::string>(loose_file(storage, path));
}

Json read_world_json(const WorldStorage& storage, const RelPath& path) {
    return parse_world_json(storage, path, *read_world_shared(storage, path));
}

Json read_world_json(const WorldStorage& storage, const RelPath& path, JsonArena& arena) {
    return parse_world_json(storage, path, *read_world_shared(storage, path), arena);
}

Error world_file_error(const WorldStorage& storage, const RelPath& path, const Error& fault) {
    if (!in(storage).overlay.contains(path)) {
        if (auto it = in(storage).index.find(path); it != in(storage).index.end())
            return archive_error(it->second.archive, it->second.name, fault);
    }
    return fault.context(fmt::format("reading {}", path.text()));
}

Json parse_world_json(const WorldStorage& storage, const RelPath& path, std::string_view bytes) {
    try {
        return parse_save_text(bytes);
    } catch (const Error& e) {
        throw world_file_error(storage, path, e);
    }
}

Json parse_world_json(const WorldStorage& storage, const RelPath& path, std::string_view bytes,
                      JsonArena& arena) {
    try {
        return parse_save_text(bytes, arena);
    } catch (const Error& e) {
        throw world_file_error(storage, path, e);
    }
}

std::vector<std::exception_ptr> read_world_files(const WorldStorage& storage, const std::vector<RelPath>& paths,
                                                 const std::function<void(std::size_t, std::string_view)>& use) {
    // One piece of work per archive, for all its files in the given order,
    // and one per file that lives in no archive.
    struct Work {
        const ArchiveRecord* archive = nullptr;
        std::vector<std::size_t> files;
    };
    std::vector<Work> work;
    std::map<const ArchiveRecord*, std::size_t> work_of;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const RelPath& path = paths[i];
        const ArchiveRecord* archive = nullptr;
        if (path.is_safe() && !in(storage).overlay.contains(path)) {
            if (auto it = in(storage).index.find(path); it != in(storage).index.end())
                archive = &in(storage).archives.at(it->second.archive);
        }
        if (archive == nullptr) {
            work.push_back(Work{nullptr, {i}});
            continue;
        }
        auto [at, added] = work_of.try_emplace(archive, work.size());
        if (added) work.push_back(Work{archive, {}});
        work[at->second].files.push_back(i);
    }

    // Dictionaries left for later are read here, not on the workers.
    for (const Work& piece : work)
        if (piece.archive != nullptr) record_dictionary(storage, *piece.archive);

    std::vector<std::exception_ptr> failures(paths.size());
    parallel_for(work.size(), [&](std::size_t w) {
        const Work& piece = work[w];
        if (piece.archive == nullptr) {
            const std::size_t i = piece.files.front();
            failures[i] = attempt([&] {
                              require_safe_path(paths[i]);
                              if (auto it = in(storage).overlay.find(paths[i]); it != in(storage).overlay.end()) {
                                  use(i, it->second);
                              } else {
                                  use(i, loose_file(storage, paths[i]));
                              }
                          }).failure();
            return;
        }
        // Decoded entries the storage holds (written ones among them) are used
        // as they are; otherwise the archive is decoded for this piece alone,
        // charged to the decode budget until the piece is done.
        std::shared_ptr<const ZzipEntries> entries = piece.archive->entries;
        std::exception_ptr load_failure;
        if (!entries) {
            load_failure = attempt([&] {
                               entries = entries_of(
                                   decode_archive(storage, *piece.archive, indexed_dictionary(piece.archive->path)));
                           }).failure();
        }
        for (std::size_t i : piece.files) {
            if (load_failure) {
                failures[i] = load_failure;
                continue;
            }
            failures[i] = attempt([&] {
                              auto entry = entries->find(in(storage).index.at(paths[i]).name);
                              if (entry == entries->end()) fail("no entry found for key");
                              use(i, entry->second);
                          }).failure();
        }
    });
    return failures;
}

bool world_file_exists(const WorldStorage& storage, const RelPath& path) {
    if (in(storage).overlay.contains(path) || in(storage).index.contains(path)) return true;
    return is_file(path.under(in(storage).root));
}

std::vector<RelPath> list_world_files(const WorldStorage& storage) {
    // Three sorted lists merged; of equal paths the first one stays: from
    // the disk, then from the index, then from the overlay.
    std::vector<RelPath> walked = walk_world(in(storage).root);
    // The index's paths copied on every core: a large world indexes tens of
    // thousands.
    std::vector<const RelPath*> index_paths;
    index_paths.reserve(in(storage).index.size());
    for (const auto& [path, entry] : in(storage).index) index_paths.push_back(&path);
    std::vector<RelPath> indexed(index_paths.size());
    constexpr std::size_t paths_per_task = 1024;
    parallel_for((index_paths.size() + paths_per_task - 1) / paths_per_task, [&](std::size_t task) {
        const std::size_t end = std::min(index_paths.size(), (task + 1) * paths_per_task);
        for (std::size_t i = task * paths_per_task; i < end; ++i) indexed[i] = *index_paths[i];
    });
    std::vector<RelPath> on_disk_or_indexed;
    on_disk_or_indexed.reserve(walked.size() + indexed.size());
    std::merge(std::make_move_iterator(walked.begin()), std::make_move_iterator(walked.end()),
               std::make_move_iterator(indexed.begin()), std::make_move_iterator(indexed.end()),
               std::back_inserter(on_disk_or_indexed));
    std::vector<RelPath> written;
    written.reserve(in(storage).overlay.size());
    for (const auto& [path, bytes] : in(storage).overlay) written.push_back(path);
    std::vector<RelPath> files;
    files.reserve(on_disk_or_indexed.size() + written.size());
    std::merge(std::make_move_iterator(on_disk_or_indexed.begin()), std::make_move_iterator(on_disk_or_indexed.end()),
               std::make_move_iterator(written.begin()), std::make_move_iterator(written.end()),
               std::back_inserter(files));
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

namespace {

// A storage that indexes only some files would lose the others' entries
// when it rewrote their archives.
void require_whole(const WorldStorage& storage) {
    if (in(storage).partial) fail("world storage opened for reading only");
}

}  // namespace

void write_world_file(WorldStorage& storage, const RelPath& path, std::string bytes) {
    require_whole(storage);
    require_safe_path(path);
    if (auto it = in(storage).index.find(path); it != in(storage).index.end()) {
        ArchiveRecord& record = in(storage).archives.at(it->second.archive);
        load_archive(storage, record, indexed_dictionary(record.path));
        writable_entries(record)[it->second.name] = std::move(bytes);
        record.dirty = true;
        return;
    }
    std::optional<ArchiveRoute> route = route_new_file(path, world_has_dictionary(in(storage).root));
    if (!route) {
        in(storage).overlay.insert_or_assign(path, std::move(bytes));
        return;
    }
    auto it = in(storage).archives.find(route->archive);
    if (it != in(storage).archives.end()) {
        load_archive(storage, it->second, route->dictionary);
    } else {
        ArchiveRecord record{route->archive, shared_dictionary(storage, route->dictionary), nullptr, false, {}};
        // Normally there is no such archive yet. One that exists on disk without
        // being indexed (below a ".mm1" folder) is loaded rather than replaced
        // by an archive holding only the new entry.
        if (is_file(route->archive.under(in(storage).root))) {
            std::shared_ptr<DecodedZzip> decoded = decode_archive(storage, record, route->dictionary);
            decoded->held.release();
            record.entries = entries_of(std::move(decoded));
        } else
            record.entries = std::make_shared<ZzipEntries>();
        it = in(storage).archives.emplace(route->archive, std::move(record)).first;
    }
    ArchiveRecord& record = it->second;
    writable_entries(record)[route->name] = std::move(bytes);
    record.dirty = true;
    in(storage).index.insert_or_assign(path, IndexEntry{route->archive, route->name});
}

void write_world_json(WorldStorage& storage, const RelPath& path, const Json& value) {
    write_world_file(storage, path, to_compact(value));
}

void write_changed_archives(WorldStorage& storage) {
    require_whole(storage);
    std::vector<const ArchiveRecord*> dirty;
    for (const auto& [path, record] : in(storage).archives)
        if (record.dirty) dirty.push_back(&record);
    // Encoded side by side, then taken in path order up to the first failure.
    std::vector<Outcome<std::string>> encoded = parallel_outcomes(dirty.size(), [&](std::size_t i) {
        if (!dirty[i]->entries) fail("dirty archive missing data");
        try {
            return write_zzip_archive(*dirty[i]->entries, *dirty[i]->dictionary);
        } catch (const Error& e) {
            if (e.kind() == ErrorKind::damaged_dictionary) throw damaged_dictionary(indexed_dictionary(dirty[i]->path));
            throw;
        }
    });
    for (std::size_t i = 0; i < dirty.size(); ++i)
        in(storage).overlay.insert_or_assign(dirty[i]->path, std::move(encoded[i]).get());
    std::vector<std::pair<const RelPath*, const std::string*>> files;
    for (const auto& [path, bytes] : in(storage).overlay) files.emplace_back(&path, &bytes);
    parallel_for(files.size(), [&](std::size_t i) {
        try {
            fs::path target = files[i].first->under(in(storage).root);
            make_directories(target.parent_path());
            write_file_flushed(target, *files[i].second);
        } catch (const Error& e) {
            throw e.context(fmt::format("writing {}", files[i].first->text()));
        }
    });
}

std::string_view save_text_json(std::string_view bytes) {
    if (auto fault = utf8_fault(bytes)) fail(*fault);
    std::string_view text = bytes;
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    if (text.starts_with('#')) {
        std::size_t newline = text.find('\n');
        if (newline == std::string_view::npos) fail("missing JSON body");
        text.remove_prefix(newline + 1);
    }
    return text;
}

// The text was checked whole: the parser need not check its strings again.
Json parse_save_text(std::string_view bytes) { return parse_valid_utf8_json(save_text_json(bytes)); }

Json parse_save_text(std::string_view bytes, JsonArena& arena) {
    return parse_valid_utf8_json(save_text_json(bytes), arena);
}

}  // namespace corvane
