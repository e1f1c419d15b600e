#include "storage/world_storage.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/error.h"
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

// A dictionary file's bytes; empty when there is none or it cannot be read.
std::string read_dictionary(const fs::path& root, const RelPath& dictionary) {
    if (dictionary.empty()) return {};
    return try_read_file(dictionary.under(root)).value_or(std::string());
}

// The context naming an archive, and the entry where one entry is at fault.
Error archive_error(const RelPath& archive, const std::string& entry, const Error& fault) {
    return fault.context(fmt::format("entry {}", lossy_utf8(entry)))
        .context(fmt::format("reading {}", archive.text()));
}

// Loads the record's entries when absent. `dictionary` is the dictionary file
// the record's dictionary bytes came from, named when zstd cannot load them.
const ZzipEntries& load_archive(const WorldStorage& storage, const ArchiveRecord& record,
                                const RelPath& dictionary) {
    if (!record.entries) {
        std::string bytes = read_file(record.path.under(storage.root));
        try {
            record.entries = read_zzip_archive(bytes, record.dictionary);
        } catch (const ZzipDictionaryError& e) {
            throw e.context(fmt::format("damaged dictionary {}", dictionary.text()));
        } catch (const ZzipEntryError& e) {
            throw archive_error(record.path, e.entry(), e);
        } catch (const Error& e) {
            throw e.context(fmt::format("reading {}", record.path.text()));
        }
    }
    return *record.entries;
}

// The dictionary file of an archive found when the world was opened.
RelPath indexed_dictionary(const RelPath& archive) {
    std::optional<ArchivePlacement> placement = classify_archive(archive);
    return placement ? placement->dictionary : RelPath();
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

WorldStorage open_world_storage(const fs::path& root) {
    WorldStorage storage;
    storage.root = root;
    for (const RelPath& path : walk_world(root)) {
        if (path.extension() != "zzip") continue;
        std::optional<ArchivePlacement> placement = classify_archive(path);
        if (!placement) continue;
        ArchiveRecord record{path, read_dictionary(root, placement->dictionary), std::nullopt, false};
        std::vector<std::string> names;
        try {
            names = list_zzip_entries(path.under(root));
        } catch (const Error& e) {
            throw e.context(fmt::format("reading {}", path.text()));
        }
        for (const std::string& name : names) {
            RelPath entry(name);
            try {
                require_safe_path(entry);
            } catch (const Error& e) {
                throw archive_error(path, name, e);
            }
            auto [it, added] = storage.index.try_emplace(placement->base.join(entry), IndexEntry{path, name});
            if (!added) fail("duplicate archived entry");
        }
        storage.archives.insert_or_assign(path, std::move(record));
    }
    return storage;
}

std::string read_world_file(const WorldStorage& storage, const RelPath& path) {
    require_safe_path(path);
    if (auto it = storage.overlay.find(path); it != storage.overlay.end()) return it->second;
    if (auto it = storage.index.find(path); it != storage.index.end()) {
        const ArchiveRecord& record = storage.archives.at(it->second.archive);
        const ZzipEntries& entries = load_archive(storage, record, indexed_dictionary(record.path));
        auto entry = entries.find(it->second.name);
        if (entry == entries.end()) fail("no entry found for key");
        return entry->second;
    }
    try {
        return read_file(path.under(storage.root));
    } catch (const Error& e) {
        throw e.context(fmt::format("reading {}", path.text()));
    }
}

Json read_world_json(const WorldStorage& storage, const RelPath& path) {
    return parse_save_text(read_world_file(storage, path));
}

bool world_file_exists(const WorldStorage& storage, const RelPath& path) {
    if (storage.overlay.contains(path) || storage.index.contains(path)) return true;
    return is_file(path.under(storage.root));
}

std::vector<RelPath> list_world_files(const WorldStorage& storage) {
    std::vector<RelPath> files = walk_world(storage.root);
    for (const auto& [path, entry] : storage.index) files.push_back(path);
    for (const auto& [path, bytes] : storage.overlay) files.push_back(path);
    std::stable_sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

void write_world_file(WorldStorage& storage, const RelPath& path, std::string bytes) {
    require_safe_path(path);
    if (auto it = storage.index.find(path); it != storage.index.end()) {
        ArchiveRecord& record = storage.archives.at(it->second.archive);
        load_archive(storage, record, indexed_dictionary(record.path));
        (*record.entries)[it->second.name] = std::move(bytes);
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
        ArchiveRecord record{route->archive, read_dictionary(storage.root, route->dictionary), std::nullopt,
                             false};
        // Normally there is no such archive yet. One that exists on disk without
        // being indexed (below a ".mm1" folder) is loaded rather than replaced
        // by an archive holding only the new entry.
        if (is_file(route->archive.under(storage.root)))
            load_archive(storage, record, route->dictionary);
        else
            record.entries.emplace();
        it = storage.archives.emplace(route->archive, std::move(record)).first;
    }
    ArchiveRecord& record = it->second;
    (*record.entries)[route->name] = std::move(bytes);
    record.dirty = true;
    storage.index.insert_or_assign(path, IndexEntry{route->archive, route->name});
}

void write_world_json(WorldStorage& storage, const RelPath& path, const Json& value) {
    write_world_file(storage, path, to_compact(value));
}

void write_changed_archives(WorldStorage& storage) {
    for (const auto& [path, record] : storage.archives) {
        if (!record.dirty) continue;
        if (!record.entries) fail("dirty archive missing data");
        storage.overlay.insert_or_assign(path, write_zzip_archive(*record.entries, record.dictionary));
    }
    for (const auto& [path, bytes] : storage.overlay) {
        fs::path target = path.under(storage.root);
        make_directories(target.parent_path());
        write_file_flushed(target, bytes);
    }
}

Json parse_save_text(std::string_view bytes) {
    if (auto fault = utf8_fault(bytes)) fail(*fault);
    std::string_view text = bytes;
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    if (text.starts_with('#')) {
        std::size_t newline = text.find('\n');
        if (newline == std::string_view::npos) fail("missing JSON body");
        text.remove_prefix(newline + 1);
    }
    return parse_json(text);
}

}  // namespace corvane
