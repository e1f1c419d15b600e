#include "storage/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/parallel.h"
#include "core/text.h"
#include "platform/fs.h"
#include "storage/save_files.h"
#include "storage/scan_records.h"
#include "storage/world_storage.h"
#include "storage/world_tree.h"
#include "platform/path_text.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view no_save_folder_text = "存档目录不存在或不是文件夹：{}";
constexpr std::string_view bad_character_text = "{} / {}: 角色数据或名称格式无效";

// A folder after following links; any failure to tell counts as no folder.
bool is_folder(const fs::path& path) {
    return try_file_kind(path, true) == FileKind::directory;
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

// The file that entry `entry` of archives[archive] gives.
RelPath archived_file(const std::vector<ArchiveListing>& archives, std::size_t archive, std::size_t entry) {
    return archives[archive].placement.base.join(RelPath(archives[archive].names[entry]));
}

// True when an entry listed before entry `entry` of archives[archive] gives
// the same file. Slow, but needed only when a file's hash was met before.
bool named_before(const std::vector<ArchiveListing>& archives, std::size_t archive, std::size_t entry) {
    const RelPath file = archived_file(archives, archive, entry);
    for (std::size_t a = 0; a <= archive; ++a) {
        const std::size_t end = a == archive ? entry : archives[a].names.size();
        for (std::size_t e = 0; e < end; ++e)
            if (archived_file(archives, a, e) == file) return true;
    }
    return false;
}

// A dictionary file's bytes; empty when there is none or it cannot be read.
std::string read_dictionary(const fs::path& root, const RelPath& dictionary) {
    if (dictionary.empty()) return {};
    return try_read_file(dictionary.under(root)).value_or(std::string());
}

// The indexed archives among the walked files, listed one after the other
// (the scan runs worlds side by side; list_world_archives would start threads
// of its own below each).
std::vector<ArchiveListing> list_archives(const fs::path& world, const std::vector<RelPath>& walked) {
    std::vector<ArchiveListing> archives;
    for (const RelPath& path : walked) {
        if (path.extension() != "zzip") continue;
        std::optional<ArchivePlacement> placement = classify_archive(path);
        if (!placement) continue;
        ArchiveListing& archive = archives.emplace_back(ArchiveListing{path, std::move(*placement), {}, nullptr});
        try {
            archive.names = list_zzip_entries(path.under(world));
        } catch (const Error& e) {
            archive.failure = std::make_exception_ptr(e.context(fmt::format("reading {}", path.text())));
            break;  // nothing after the first failure is looked at
        }
    }
    return archives;
}

// The part of a world that the scan reads: its character saves in file-list
// order, and a storage that reads them exactly as the world's full storage
// would.
struct WorldSaves {
    // Root and the records and index entries of archived saves only; no other
    // archive is indexed and no other dictionary read.
    WorldStorage storage;
    std::vector<RelPath> saves;
};

// Opens the world the way open_world_storage does, with the same failures in
// the same order (the walk, each archive's listing, the path rule and the
// duplicate check over every archived file), and keeps only what the scan
// uses. Then picks the character saves from the files that list_world_files
// would give: the walked files and the archived ones, each path once, the
// walked one first.
WorldSaves find_saves(const fs::path& world) {
    WorldSaves found;
    found.storage.root = world;
    const std::vector<RelPath> walked = walk_world(world);
    for (const RelPath& path : walked)
        if (is_character_save(path)) found.saves.push_back(path);

    const std::vector<ArchiveListing> archives = list_archives(world, walked);
    // Every archived file so far, by the hash of its path; a hash met twice
    // is settled by comparing the paths themselves.
    HashSet archived;
    std::vector<RelPath> archived_saves;
    for (std::size_t a = 0; a < archives.size(); ++a) {
        const ArchiveListing& archive = archives[a];
        if (archive.failure) std::rethrow_exception(archive.failure);
        const RelPath& base = archive.placement.base;
        PathHash base_hash;
        base_hash.add(base);
        // Only an archive whose entries land at the top of the world can hold a save.
        const bool at_top = base.components().empty();
        bool holds_save = false;
        for (std::size_t e = 0; e < archive.names.size(); ++e) {
            const RelPath entry(archive.names[e]);
            try {
                require_safe_path(entry);
            } catch (const Error& fault) {
                throw fault.context(fmt::format("entry {}", lossy_utf8(archive.names[e])))
                    .context(fmt::format("reading {}", archive.path.text()));
            }
            PathHash hash = base_hash;
            hash.add(entry);
            if (!archived.insert(hash.value) && named_before(archives, a, e)) fail("duplicate archived entry");
            if (!at_top) continue;
            RelPath file = base.join(entry);
            if (!is_character_save(file)) continue;
            found.storage.index.insert_or_assign(file, IndexEntry{archive.path, archive.names[e]});
            archived_saves.push_back(std::move(file));
            holds_save = true;
        }
        if (!holds_save) continue;
        // The dictionary is read only for an archive that holds a save, once per world.
        std::shared_ptr<const std::string>& dictionary = found.storage.dictionaries[archive.placement.dictionary];
        if (!dictionary)
            dictionary = std::make_shared<const std::string>(read_dictionary(world, archive.placement.dictionary));
        found.storage.archives.insert_or_assign(archive.path, ArchiveRecord{archive.path, dictionary, nullptr, false});
    }
    // The file list holds the walked files before the archived ones; a path
    // found twice counts once, in its walked spelling.
    std::move(archived_saves.begin(), archived_saves.end(), std::back_inserter(found.saves));
    std::stable_sort(found.saves.begin(), found.saves.end());
    found.saves.erase(std::unique(found.saves.begin(), found.saves.end()), found.saves.end());
    return found;
}

// What one world adds to the scan.
struct WorldScan {
    std::vector<Character> characters;
    std::vector<std::string> errors;
};

// Reads the character saves of one world folder. Problems of the world or of
// single saves become error lines.
void scan_world(const fs::path& world, WorldScan& result) {
    if (!is_folder(world) || !path_exists(world / "mods.json")) return;
    const std::string shown_world = display_path(world);

    WorldSaves found;
    try {
        found = find_saves(world);
    } catch (const Error& e) {
        result.errors.push_back(fmt::format("{}: {}", shown_world, e.full_text()));
        return;
    }

    for (const RelPath& file : found.saves) {
        const std::string shown_file = display_name(file.text());
        Json save;
        try {
            // The line names the file already: the bare parse error follows it.
            save = parse_save_text(*read_world_shared(found.storage, file));
        } catch (const Error& e) {
            result.errors.push_back(
                fmt::format("{} / {}: {}", shown_world, shown_file, e.full_text()));
            continue;
        }
        const Json& player = member(save, "player");
        const Json& name = member(player, "name");
        if (!save.is_object() || !player.is_object() || !name.is_string()) {
            result.errors.push_back(
                fmt::format(bad_character_text, shown_world, shown_file));
            continue;
        }
        result.characters.push_back(Character{
            world,
            path_from_utf8(file.text()),
            display_path(world.filename()),
            std::string(name.get_string()),
            member(player, "location"),
        });
    }
}

}  // namespace

ScanResult scan_save_folder(const fs::path& save_folder) {
    if (!is_folder(save_folder))
        fail(fmt::format(no_save_folder_text, display_path(save_folder)));

    // A failing listing ends the scan with the system's error text.
    const std::vector<std::string> entries = list_directory(save_folder);
    // The worlds are independent: each is scanned on its own, on every core,
    // and the results are joined in listing order, as a scan of one world
    // after the other gives them. Anything but an Error escaping a world (an
    // Error becomes an error line) ends the scan as the first such world's would.
    std::vector<WorldScan> worlds(entries.size());
    parallel_for(entries.size(),
                 [&](std::size_t i) { scan_world(save_folder / path_from_utf8(entries[i]), worlds[i]); });

    ScanResult result;
    for (WorldScan& world : worlds) {
        std::move(world.characters.begin(), world.characters.end(), std::back_inserter(result.characters));
        std::move(world.errors.begin(), world.errors.end(), std::back_inserter(result.errors));
    }
    std::stable_sort(result.characters.begin(), result.characters.end(),
                     [](const Character& a, const Character& b) {
                         if (a.world.native() != b.world.native())
                             return a.world.native() < b.world.native();
                         return a.save.native() < b.save.native();
                     });
    // A character is carried on by its paths as text (the records' JSON form,
    // the journal): one whose paths are not valid UTF-8 fails the scan.
    for (const Character& character : result.characters) {
        strict_path_text(character.world);
        strict_path_text(character.save);
    }
    return result;
}

}  // namespace corvane
