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

namespace {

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
std::shared_ptr<const std::string> shared_dictionary(WorldStorage& storage, const RelPath& dictionary) {
    if (auto it = storage.dictionaries.find(dictionary); it != storage.dictionaries.end()) return it->second;
    std::string bytes;
    if (!dictionary.empty()) bytes = try_read_file(dictionary.under(storage.root)).value_or(std::string());
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    storage.dictionaries.emplace(dictionary, shared);
    return shared;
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

// The archive's entries decoded from disk, touching nothing of the storage.
// `dictionary` is the dictionary file the record's dictionary bytes came
// from, named when they turn out damaged.
std::shared_ptr<ZzipEntries> decode_archive(const WorldStorage& storage, const ArchiveRecord& record,
                                            const RelPath& dictionary) {
    try {
        const std::string bytes = read_file(record.path.under(storage.root));
        return std::make_shared<ZzipEntries>(read_zzip_archive(bytes, *record.dictionary));
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::damaged_dictionary) throw damaged_dictionary(dictionary);
        throw e.context(fmt::format("reading {}", record.path.text()));
    }
}

// Notes a decoded archive and drops the decoded entries of the oldest clean
// ones beyond the bound; their readers keep what they hold.
void remember_decoded(const WorldStorage& storage, const RelPath& archive) {
    storage.decoded.push_back(archive);
    while (storage.decoded.size() > world_storage_decoded_archives) {
        auto it = storage.archives.find(storage.decoded.front());
        storage.decoded.pop_front();
        if (it != storage.archives.end() && !it->second.dirty) it->second.entries.reset();
    }
}

// Loads the record's entries when absent (see decode_archive).
std::shared_ptr<ZzipEntries> load_archive(const WorldStorage& storage, const ArchiveRecord& record,
                                          const RelPath& dictionary) {
    if (!record.entries) {
        record.entries = decode_archive(storage, record, dictionary);
        remember_decoded(storage, record.path);
    }
    return record.entries;
}

// The entries of a loaded archive for writing: a copy first while a reader
// shares them.
ZzipEntries& writable_entries(const ArchiveRecord& record) {
    if (record.entries.use_count() > 1) record.entries = std::make_shared<ZzipEntries>(*record.entries);
    return *record.entries;
}

// The dictionary file of an archive found when the world was opened.
RelPath indexed_dictionary(const RelPath& archive) {
    std::optional<ArchivePlacement> placement = classify_archive(archive);
    return placement ? placement->dictionary : RelPath();
}

// An archived file's bytes, sharing the decoded entry.
std::shared_ptr<const std::string> archived_file(const WorldStorage& storage, const IndexEntry& where) {
    const ArchiveRecord& record = storage.archives.at(where.archive);
    std::shared_ptr<ZzipEntries> entries = load_archive(storage, record, indexed_dictionary(record.path));
    auto entry = entries->find(where.name);
    if (entry == entries->end()) fail("no entry found for key");
    return std::shared_ptr<const std::string>(std::move(entries), &entry->second);
}

// A loose file's bytes from disk.
std::string loose_file(const WorldStorage& storage, const RelPath& path) {
    try {
        return read_file(path.under(storage.root));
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

std::vector<ArchiveListing> list_world_archives(const fs::path& root, const std::vector<RelPath>& files) {
    std::vector<ArchiveListing> archives;
    for (const RelPath& path : files) {
        if (path.extension() != "zzip") continue;
        if (std::optional<ArchivePlacement> placement = classify_archive(path))
            archives.push_back(ArchiveListing{path, std::move(*placement), {}, nullptr});
    }
    parallel_for(archives.size(), [&](std::size_t i) {
        ArchiveListing& archive = archives[i];
        try {
            try {
                archive.names = list_zzip_entries(archive.path.under(root));
            } catch (const Error& e) {
                throw e.context(fmt::format("reading {}", archive.path.text()));
            }
        } catch (...) {
            archive.failure = std::current_exception();
        }
    });
    return archives;
}

WorldStorage open_world_storage(const fs::path& root) {
    WorldStorage storage;
    storage.root = root;
    std::vector<ArchiveListing> listed = list_world_archives(root, walk_world(root));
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
        for (const std::string& name : archive.names) {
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
            const std::size_t before = storage.index.size();
            storage.index.emplace_hint(storage.index.end(), std::move(entry));
            if (storage.index.size() == before) fail("duplicate archived entry");
        }
        if (indexed[a].failure) std::rethrow_exception(indexed[a].failure);
        ArchiveRecord record{archive.path, shared_dictionary(storage, archive.placement.dictionary), nullptr,
                             false};
        storage.archives.insert_or_assign(archive.path, std::move(record));
    }
    return storage;
}

std::string read_world_file(const WorldStorage& storage, const RelPath& path) {
    require_safe_path(path);
    if (auto it = storage.overlay.find(path); it != storage.overlay.end()) return it->second;
    if (auto it = storage.index.find(path); it != storage.index.end()) return *archived_file(storage, it->second);
    return loose_file(storage, path);
}

std::shared_ptr<const std::string> read_world_shared(const WorldStorage& storage, const RelPath& path) {
    require_safe_path(path);
    if (auto it = storage.overlay.find(path); it != storage.overlay.end())
        return std::make_shared<const std::string>(it->second);
    if (auto it = storage.index.find(path); it != storage.index.end()) return archived_file(storage, it->second);
    return std::make_shared<const std::string>(loose_file(storage, path));
}

Json read_world_json(const WorldStorage& storage, const RelPath& path) {
    return parse_world_json(storage, path, *read_world_shared(storage, path));
}

Json read_world_json(const WorldStorage& storage, const RelPath& path, JsonArena& arena) {
    return parse_world_json(storage, path, *read_world_shared(storage, path), arena);
}

Error world_file_error(const WorldStorage& storage, const RelPath& path, const Error& fault) {
    if (!storage.overlay.contains(path)) {
        if (auto it = storage.index.find(path); it != storage.index.end())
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
        if (path.is_safe() && !storage.overlay.contains(path)) {
            if (auto it = storage.index.find(path); it != storage.index.end())
                archive = &storage.archives.at(it->second.archive);
        }
        if (archive == nullptr) {
            work.push_back(Work{nullptr, {i}});
            continue;
        }
        auto [at, added] = work_of.try_emplace(archive, work.size());
        if (added) work.push_back(Work{archive, {}});
        work[at->second].files.push_back(i);
    }

    std::vector<std::exception_ptr> failures(paths.size());
    parallel_for(work.size(), [&](std::size_t w) {
        const Work& piece = work[w];
        if (piece.archive == nullptr) {
            const std::size_t i = piece.files.front();
            try {
                require_safe_path(paths[i]);
                if (auto it = storage.overlay.find(paths[i]); it != storage.overlay.end()) {
                    use(i, it->second);
                } else {
                    use(i, loose_file(storage, paths[i]));
                }
            } catch (...) {
                failures[i] = std::current_exception();
            }
            return;
        }
        // Decoded entries the storage holds (written ones among them) are used
        // as they are; otherwise the archive is decoded for this piece alone.
        std::shared_ptr<const ZzipEntries> entries = piece.archive->entries;
        std::exception_ptr load_failure;
        if (!entries) {
            try {
                entries = decode_archive(storage, *piece.archive, indexed_dictionary(piece.archive->path));
            } catch (...) {
                load_failure = std::current_exception();
            }
        }
        for (std::size_t i : piece.files) {
            if (load_failure) {
                failures[i] = load_failure;
                continue;
            }
            try {
                auto entry = entries->find(storage.index.at(paths[i]).name);
                if (entry == entries->end()) fail("no entry found for key");
                use(i, entry->second);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    });
    return failures;
}

bool world_file_exists(const WorldStorage& storage, const RelPath& path) {
    if (storage.overlay.contains(path) || storage.index.contains(path)) return true;
    return is_file(path.under(storage.root));
}

std::vector<RelPath> list_world_files(const WorldStorage& storage) {
    // Three sorted lists merged; of equal paths the first one stays: from
    // the disk, then from the index, then from the overlay.
    std::vector<RelPath> walked = walk_world(storage.root);
    // The index's paths copied on every core: a large world indexes tens of
    // thousands.
    std::vector<const RelPath*> index_paths;
    index_paths.reserve(storage.index.size());
    for (const auto& [path, entry] : storage.index) index_paths.push_back(&path);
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
    written.reserve(storage.overlay.size());
    for (const auto& [path, bytes] : storage.overlay) written.push_back(path);
    std::vector<RelPath> files;
    files.reserve(on_disk_or_indexed.size() + written.size());
    std::merge(std::make_move_iterator(on_disk_or_indexed.begin()), std::make_move_iterator(on_disk_or_indexed.end()),
               std::make_move_iterator(written.begin()), std::make_move_iterator(written.end()),
               std::back_inserter(files));
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

void write_world_file(WorldStorage& storage, const RelPath& path, std::string bytes) {
    require_safe_path(path);
    if (auto it = storage.index.find(path); it != storage.index.end()) {
        ArchiveRecord& record = storage.archives.at(it->second.archive);
        load_archive(storage, record, indexed_dictionary(record.path));
        writable_entries(record)[it->second.name] = std::move(bytes);
        record.dirty = true;
        return;
    }
    std::optional<ArchiveRoute> route = route_new_file(path, world_has_dictionary(storage.root));
    if (!route) {
        storage.overlay.insert_or_assign(path, std::move(bytes));
        return;
    }
    auto it = storage.archives.find(route->archive);
    if (it != storage.archives.end()) {
        load_archive(storage, it->second, route->dictionary);
    } else {
        ArchiveRecord record{route->archive, shared_dictionary(storage, route->dictionary), nullptr, false};
        // Normally there is no such archive yet. One that exists on disk without
        // being indexed (below a ".mm1" folder) is loaded rather than replaced
        // by an archive holding only the new entry.
        if (is_file(route->archive.under(storage.root)))
            record.entries = decode_archive(storage, record, route->dictionary);
        else
            record.entries = std::make_shared<ZzipEntries>();
        it = storage.archives.emplace(route->archive, std::move(record)).first;
    }
    ArchiveRecord& record = it->second;
    writable_entries(record)[route->name] = std::move(bytes);
    record.dirty = true;
    storage.index.insert_or_assign(path, IndexEntry{route->archive, route->name});
}

void write_world_json(WorldStorage& storage, const RelPath& path, const Json& value) {
    write_world_file(storage, path, to_compact(value));
}

void write_changed_archives(WorldStorage& storage) {
    std::vector<const ArchiveRecord*> dirty;
    for (const auto& [path, record] : storage.archives)
        if (record.dirty) dirty.push_back(&record);
    // Encoded side by side, then taken in path order up to the first failure.
    std::vector<std::string> encoded(dirty.size());
    std::vector<std::exception_ptr> failures(dirty.size());
    parallel_for(dirty.size(), [&](std::size_t i) {
        try {
            if (!dirty[i]->entries) fail("dirty archive missing data");
            try {
                encoded[i] = write_zzip_archive(*dirty[i]->entries, *dirty[i]->dictionary);
            } catch (const Error& e) {
                if (e.kind() == ErrorKind::damaged_dictionary)
                    throw damaged_dictionary(indexed_dictionary(dirty[i]->path));
                throw;
            }
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    for (std::size_t i = 0; i < dirty.size(); ++i) {
        if (failures[i]) std::rethrow_exception(failures[i]);
        storage.overlay.insert_or_assign(dirty[i]->path, std::move(encoded[i]));
    }
    std::vector<std::pair<const RelPath*, const std::string*>> files;
    for (const auto& [path, bytes] : storage.overlay) files.emplace_back(&path, &bytes);
    parallel_for(files.size(), [&](std::size_t i) {
        try {
            fs::path target = files[i].first->under(storage.root);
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
