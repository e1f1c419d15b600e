/*
 * Turns a WorldPlan into a world folder and counts what it holds. WorldWriter builds the texts one
 * after another on the calling thread, since they share the plan's id counters, and leaves
 * compressing and writing overmaps and map files to a WriterPool. In an archived world the overmap
 * texts also serve as dictionary samples, so they are made before anything is compressed. The
 * master file comes last, when the counters have their final values.
 */
#include "world_writer.h"

#include <zdict.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.h"
#include "documents.h"
#include "migration/coords.h"
#include "storage/rel_path.h"
#include "storage/zzip.h"
#include "writer_pool.h"

namespace corvane::bench::gen {

namespace fs = std::filesystem;

namespace {

// Trains a zstd dictionary on `samples`; a smaller dictionary is tried when
// there is too little material for the requested size.
std::string train_dictionary(const std::vector<std::string>& samples, std::size_t capacity = 112640) {
    // ZDICT expects all samples back to back in one buffer, with their sizes in a parallel array.
    std::string joined;
    std::vector<std::size_t> sizes;
    for (const auto& sample : samples) {
        joined += sample;
        sizes.push_back(sample.size());
    }
    // Asks for about a sixteenth of the material, from 1024 bytes up to the given capacity: 320000
    // bytes of samples give 20000.
    capacity = std::min(capacity, std::max<std::size_t>(1024, joined.size() / 16));
    // Halves the size after each failed attempt and gives up below 256 bytes, so 1024 is followed
    // by 512 and 256.
    for (; capacity >= 256; capacity /= 2) {
        std::string dictionary(capacity, '\0');
        const std::size_t size = ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), joined.data(),
                                                       sizes.data(), static_cast<unsigned>(sizes.size()));
        if (!ZDICT_isError(size)) {
            // The trainer may use less than the buffer, so the unused tail is cut off.
            dictionary.resize(size);
            return dictionary;
        }
    }
    fail("dictionary training failed");
}

// Cuts long texts into pieces, which the trainer takes as samples.
void add_samples(std::vector<std::string>& samples, const std::string& text, std::size_t piece = 16384) {
    // A text of 40000 bytes becomes pieces of 16384, 16384 and 7232. An empty text adds no sample.
    for (std::size_t at = 0; at < text.size(); at += piece) samples.push_back(text.substr(at, piece));
}

// The overmaps of a world with their file names, in the order they are made.
using OvermapTexts = std::vector<std::pair<RelPath, std::string>>;

// Writes one world; each step takes identifiers from the plan's counters in
// turn.
class WorldWriter {
public:
    // Stores references only, so all four arguments must outlive the writer.
    WorldWriter(const fs::path& folder, WorldPlan& plan, const WorldGenParams& params, Dictionaries& dictionaries)
        : folder_(folder), plan_(plan), params_(params), dictionaries_(dictionaries) {}

    WorldFigures write() {
        // Clears an earlier world first, so that none of its files remain or enter the disk
        // figures.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        write_top_files();
        OvermapTexts overmaps = make_overmaps();
        figures_.overmaps = overmaps.size();
        figures_.npcs = plan_.npcs.size();
        if (params_.archived) write_dictionaries(overmaps);

        // Between 1 and 8 threads; hardware_concurrency may return 0 when the number is unknown.
        WriterPool pool(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
        write_overmaps(pool, overmaps);
        overmaps.clear();
        write_map_files(pool);
        // Waits for the pending writes, which must be on disk before folder_usage counts them
        // below.
        pool.finish();

        // Built after the map files, because those still take ids from the counters recorded here.
        const std::string master = master_text(plan_, plan_.ids);
        record(master);
        write_file(folder_ / "master.gsav", master);
        figures_.missions = plan_.missions.size();
        std::tie(figures_.files, figures_.disk_bytes) = folder_usage(folder_);
        return figures_;
    }

private:
    // Adds the size of the uncompressed text, so it has to be called before the text is moved
    // away.
    void record(const std::string& text) { figures_.json_bytes += text.size(); }

    // The small files at the top: mods, options, the character save and its
    // side files.
    void write_top_files() {
        const std::string stem = save_stem(plan_.player_name);
        const std::string mods = plan_.source ? R"(["dda","no_npc_food"])" : R"(["dda","no_npc_food","aftershock"])";
        write_file(folder_ / "mods.json", mods);
        write_file(folder_ / "worldoptions.json",
                   R"([{"info":"","default":"reset","name":"WORLD_END","value":"reset"},)"
                   R"({"info":"","default":"8","name":"CITY_SIZE","value":"8"}])");
        const std::string save = character_save_text(plan_, plan_.ids);
        record(save);
        write_file(folder_ / (stem + ".sav"), save);
        for (const auto& [name, text] : side_files(plan_, stem)) write_file(folder_ / name, text);
    }

    // Overmaps, with the NPCs standing on each.
    OvermapTexts make_overmaps() {
        // Groups pointers into the plan's NPC vector, which must not grow while they are in use.
        std::map<std::pair<std::int64_t, std::int64_t>, std::vector<const NpcPlan*>> npcs_by_overmap;
        for (const NpcPlan& npc : plan_.npcs) {
            npcs_by_overmap[{overmap_of_tile(tile_of_square(npc.square.x)),
                             overmap_of_tile(tile_of_square(npc.square.y))}]
                .push_back(&npc);
        }
        OvermapTexts overmaps;
        // Goes through the whole grid row by row, so an overmap without NPCs is written too. The
        // fixed order also keeps the ids handed out the same on every run.
        for (std::int64_t oy = plan_.overmap_min; oy < plan_.overmap_min + plan_.overmaps_per_side; ++oy) {
            for (std::int64_t ox = plan_.overmap_min; ox < plan_.overmap_min + plan_.overmaps_per_side; ++ox) {
                static const std::vector<const NpcPlan*> none;
                const auto found = npcs_by_overmap.find({ox, oy});
                overmaps.emplace_back(
                    overmap_file_name(ox * tiles_per_overmap, oy * tiles_per_overmap),
                    overmap_text(plan_, ox, oy, found == npcs_by_overmap.end() ? none : found->second, plan_.ids));
                record(overmaps.back().second);
            }
        }
        return overmaps;
    }

    // Trains the dictionaries that are still missing and writes both.
    void write_dictionaries(const OvermapTexts& overmaps) {
        // Skipped when an earlier world has already filled the shared dictionaries; that world's
        // dictionary is then used here as well.
        if (!dictionaries_.overmaps) {
            std::vector<std::string> samples;
            for (const auto& [path, text] : overmaps) add_samples(samples, text);
            dictionaries_.overmaps = std::make_shared<const std::string>(train_dictionary(samples));
        }
        if (!dictionaries_.maps) {
            // Samples: map files of tiles spread over the plan; only their
            // identifiers differ from the files written below.
            std::vector<std::string> samples;
            // A copy of the counters, so that the samples do not use up ids meant for the real
            // files.
            IdCounters scratch = plan_.ids;
            // Takes every step-th tile: 40000 tiles give a step of 100 and 400 samples, 1000 tiles
            // a step of 2 and 500 samples.
            const std::size_t step = std::max<std::size_t>(1, plan_.tiles.size() / 400);
            std::size_t index = 0, bytes = 0;
            for (const auto& [tile, content] : plan_.tiles) {
                if (index++ % step) continue;
                samples.push_back(map_file_text(plan_.seed, tile, content, scratch, plan_.turn));
                bytes += samples.back().size();
                // Ends the sampling once the texts exceed 24 MiB, whatever the number of tiles
                // left.
                if (bytes > 24u << 20) break;
            }
            dictionaries_.maps = std::make_shared<const std::string>(train_dictionary(samples));
        }
        // Both dictionaries go into each archived world, including one that did not train them.
        write_file(folder_ / "maps.dict", *dictionaries_.maps);
        write_file(folder_ / "overmaps.dict", *dictionaries_.overmaps);
    }

    // One archive per overmap, or the loose overmap files.
    void write_overmaps(WriterPool& pool, OvermapTexts& overmaps) {
        for (auto& [path, text] : overmaps) {
            if (params_.archived) {
                auto entries = std::make_shared<ZzipEntries>();
                // The text is moved out of `overmaps`, which the caller clears while tasks may
                // still be waiting. Each task shares ownership of its entries and of the
                // dictionary, so they live until it has run.
                entries->emplace(path.text(), std::move(text));
                const fs::path archive = folder_ / "overmaps" / (path.text() + ".zzip");
                pool.submit([entries, archive, dictionary = dictionaries_.overmaps] {
                    write_file(archive, write_zzip_archive(*entries, *dictionary));
                });
            } else {
                auto bytes = std::make_shared<std::string>(std::move(text));
                pool.submit([bytes, file = path.under(folder_)] { write_file(file, *bytes); });
            }
        }
    }

    // Map files, one archive per map segment and level, or loose.
    void write_map_files(WriterPool& pool) {
        // Keyed by segment x, segment y and level, since each such group becomes one archive. The
        // pointers refer to nodes of `plan_.tiles` and stay valid as long as no entry is erased.
        std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>,
                 std::vector<const std::pair<const Point3, TileContent>*>>
            segments;
        for (const auto& entry : plan_.tiles) {
            const Point3& t = entry.first;
            segments[{segment_of_tile(t.x), segment_of_tile(t.y), t.z}].push_back(&entry);
        }
        for (const auto& [segment, tiles] : segments) {
            auto entries = std::make_shared<ZzipEntries>();
            for (const auto* entry : tiles) {
                const RelPath path = map_file_path(entry->first.x, entry->first.y, entry->first.z);
                // Made here and not in the pool, so ids are given out in map order and do not
                // depend on thread timing.
                std::string text = map_file_text(plan_.seed, entry->first, entry->second, plan_.ids, plan_.turn);
                record(text);
                if (params_.archived) {
                    // The bare file name is enough as a key, because the archive itself stands for
                    // the segment folder.
                    entries->emplace(path.file_name(), std::move(text));
                } else {
                    auto bytes = std::make_shared<std::string>(std::move(text));
                    pool.submit([bytes, file = path.under(folder_)] { write_file(file, *bytes); });
                }
            }
            figures_.map_files += tiles.size();
            if (params_.archived) {
                // All tiles of a group share one parent folder, so the first one names the
                // archive. A group exists only once a tile was added, so there is always a first.
                const RelPath first =
                    map_file_path(tiles.front()->first.x, tiles.front()->first.y, tiles.front()->first.z);
                const fs::path archive = folder_ / (first.parent().text() + ".zzip");
                pool.submit([entries, archive, dictionary = dictionaries_.maps] {
                    write_file(archive, write_zzip_archive(*entries, *dictionary));
                });
            }
        }
    }

    const fs::path& folder_;
    // Not const, because writing advances the id counters in it.
    WorldPlan& plan_;
    const WorldGenParams& params_;
    Dictionaries& dictionaries_;
    WorldFigures figures_;
};

}  // namespace

// Leaves `plan` with advanced id counters and fills in missing dictionaries when the world is
// archived.
WorldFigures write_world(const fs::path& folder, WorldPlan& plan, const WorldGenParams& params,
                         Dictionaries& dictionaries) {
    return WorldWriter(folder, plan, params, dictionaries).write();
}

}  // namespace corvane::bench::gen
