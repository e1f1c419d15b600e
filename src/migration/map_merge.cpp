#include "migration/map_merge.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/parallel.h"
#include "migration/coords.h"
#include "migration/mission_refs.h"
#include "storage/rel_path.h"

namespace corvane {

namespace {

Json point_json(const Point3& p) { return JsonArray{p.x, p.y, p.z}; }

// The submaps of the text of the target map file `path`, in `arena`; a file
// that holds no array has none.
JsonArray target_submaps_of(const WorldStorage& target, const RelPath& path, std::string_view bytes,
                            JsonArena& arena) {
    Json content = parse_world_json(target, path, bytes, arena);
    if (JsonArray* submaps = content.if_array()) return std::move(*submaps);
    return arena.array();
}

// The target map file's submaps, in `arena`; a missing file has none.
JsonArray read_target_submaps(const WorldStorage& target, const RelPath& path, JsonArena& arena) {
    if (!world_file_exists(target, path)) return arena.array();
    return target_submaps_of(target, path, *read_world_shared(target, path), arena);
}

// The destination of a source submap.
Point3 destination_of(const Json& source, const MigrationOffsets& offsets) {
    const Point3 at = parse_point3(member(source, "coordinates"));
    return {checked_add(at.x, offsets.submap.x), checked_add(at.y, offsets.submap.y), at.z};
}

// The target file of a gathered map file's tile.
RelPath destination_file(const Point3& tile, const MigrationOffsets& offsets) {
    return map_file_path(checked_add(tile.x, offsets.dx), checked_add(tile.y, offsets.dy), tile.z);
}

// A source submap's merge up to what takes identifiers: the submap that
// takes `destination`, from the source submap and the target's submap there
// (`old`) as the switches say, with its vehicles and spawns held apart. Built
// in `arena`.
struct PreparedSubmap {
    // The target submap it replaces; none when it is appended.
    std::optional<std::size_t> index;
    // Vehicles and spawns empty; not yet renumbered.
    Json merged;
    // The source's vehicles, not yet renumbered, or the kept ones.
    JsonArray vehicles;
    JsonArray spawns;
    // What rewriting the mission references met, each where the merge one by
    // one meets it: in the vehicle at `vehicle_failure_at`, in the spawns
    // after the vehicles are renumbered, in the submap's own content before
    // it is renumbered.
    std::size_t vehicle_failure_at = 0;
    Outcome<void> vehicle_failure;
    Outcome<void> spawns_failure;
    Outcome<void> merged_failure;
};

// A blank submap stands where the target has none; `tile_z` is the level
// of the file's tile.
PreparedSubmap prepare_submap(const Json& source, const JsonArray& submaps, const Point3& destination,
                              std::int64_t tile_z, const Json& source_save, const EffectiveSwitches& switches,
                              const MissionUidMap& mission_uids, JsonArena& arena) {
    const std::optional<std::size_t> index = find_submap_index(submaps, destination);
    Json blank;
    if (!index) blank = blank_submap(source_save, destination, tile_z);
    const Json& old = index ? submaps[*index] : blank;
    Json merged = arena.copy(switches.base_terrain ? source : old);
    set_member(merged, "coordinates", point_json(destination));

    JsonArray vehicles(switches.vehicles ? list(source, "vehicles") : list(old, "vehicles"), arena.storage());
    std::size_t vehicle_failure_at = 0;
    Outcome<void> vehicle_failure;
    if (switches.vehicles) {
        for (; vehicle_failure_at < vehicles.size(); ++vehicle_failure_at) {
            vehicle_failure = attempt([&] { rewrite_mission_refs(vehicles[vehicle_failure_at], mission_uids); });
            if (!vehicle_failure.ok()) break;
        }
    }
    JsonArray spawns(arena.storage());
    Outcome<void> spawns_failure;
    if (switches.monsters) {
        Json holder(JsonObject({{"spawns", list(source, "spawns")}}, arena.storage()));
        spawns_failure = attempt([&] { rewrite_mission_refs(holder, mission_uids); });
        spawns = std::move(holder.get_object()["spawns"].get_array());
    } else {
        spawns = list(old, "spawns");
    }

    // Vehicles and spawns are out of the submap while its own identifiers and
    // positions are renumbered, so they are neither renumbered twice nor
    // taken from the wrong side.
    set_member(merged, "vehicles", JsonArray{});
    set_member(merged, "spawns", JsonArray{});
    Outcome<void> merged_failure;
    if (switches.base_terrain) merged_failure = attempt([&] { rewrite_mission_refs(merged, mission_uids); });
    return PreparedSubmap{index,           std::move(merged), std::move(vehicles), std::move(spawns),
                          vehicle_failure_at, vehicle_failure, spawns_failure,    merged_failure};
}

// The rest of a submap's merge: renumbers what moves, in the order the
// identifiers are taken, and puts the submap in its place among `submaps`.
// Mission references were rewritten when it was prepared.
void land_submap(PreparedSubmap& prepared, JsonArray& submaps, const EffectiveSwitches& switches,
                 const MigrationOffsets& offsets, IdAllocator& allocator, MigrationReport& report) {
    if (switches.vehicles) {
        for (std::size_t i = 0; i < prepared.vehicles.size(); ++i) {
            if (i == prepared.vehicle_failure_at) prepared.vehicle_failure.get();
            renumber_record(allocator, prepared.vehicles[i], offsets.square);
        }
        report.vehicles += prepared.vehicles.size();
    }
    prepared.spawns_failure.get();
    prepared.merged_failure.get();
    if (switches.base_terrain) renumber_record(allocator, prepared.merged, offsets.square);
    set_member(prepared.merged, "vehicles", std::move(prepared.vehicles));
    set_member(prepared.merged, "spawns", std::move(prepared.spawns));
    if (prepared.index) {
        submaps[*prepared.index] = std::move(prepared.merged);
    } else {
        submaps.push_back(std::move(prepared.merged));
    }
}

// One destination file on its way through a batch, in an arena of its own.
struct DestinationFile {
    JsonArena arena;
    const Point3* tile = nullptr;
    const Json* content = nullptr;
    RelPath path;
    // In the arena (an array assigned to another keeps the memory of the one
    // assigned to, hence made in place).
    std::optional<JsonArray> submaps;
    std::vector<PreparedSubmap> prepared;
    // Met reading the file or preparing the submap after those prepared.
    Outcome<void> failure;
    // Two source submaps land on one place: merged one after the other as
    // a whole, the second onto the first.
    bool one_by_one = false;
    // Merged and not yet written.
    bool merged = false;
    std::string text;

    void clear() {
        prepared.clear();
        submaps.reset();
        text.clear();
        failure = {};
        one_by_one = merged = false;
        arena.reset();
    }
};

// Destination files worked on together: read, prepared and written out as
// text on every core, their identifiers taken in file order on one.
constexpr std::size_t merge_batch_files = 32;

class MapMerge {
public:
    MapMerge(const Json& source_save, const EffectiveSwitches& switches, const MigrationOffsets& offsets,
             IdAllocator& allocator, WorldStorage& target, MigrationReport& report)
        : source_save_(source_save), switches_(switches), offsets_(offsets), allocator_(allocator),
          target_(target), report_(report) {
        for (auto& file : batch_) file = std::make_unique<DestinationFile>();
    }

    void run(const std::map<Point3, Json>& map_files) {
        auto next = map_files.begin();
        while (next != map_files.end()) {
            count_ = 0;
            for (; next != map_files.end() && count_ < merge_batch_files; ++next, ++count_) {
                DestinationFile& file = *batch_[count_];
                file.clear();
                file.tile = &next->first;
                file.content = &next->second;
            }
            merge_batch();
        }
    }

private:
    void merge_batch() {
        read_batch();
        parallel_for(count_, [&](std::size_t i) { prepare_file(*batch_[i]); });
        written_ = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            DestinationFile& file = *batch_[i];
            if (file.one_by_one) {
                write_merged();
                merge_one_by_one(file);
                ++written_;
                continue;
            }
            try {
                for (PreparedSubmap& prepared : file.prepared)
                    land_submap(prepared, *file.submaps, switches_, offsets_, allocator_, report_);
                file.failure.get();
            } catch (...) {
                // The files before this one are written first, as one by one.
                write_merged();
                throw;
            }
            file.merged = true;
        }
        write_merged();
    }

    // The target files of the batch, read side by side. A file whose name
    // cannot be made fails, and no file after it is read.
    void read_batch() {
        std::vector<RelPath> paths;
        std::vector<std::size_t> read_for;
        for (std::size_t i = 0; i < count_; ++i) {
            DestinationFile& file = *batch_[i];
            file.failure = attempt([&] { file.path = destination_file(*file.tile, offsets_); });
            if (!file.failure.ok()) {
                count_ = i + 1;
                break;
            }
            file.submaps.emplace(file.arena.array());
            if (!world_file_exists(target_, file.path)) continue;
            paths.push_back(file.path);
            read_for.push_back(i);
        }
        const std::vector<std::exception_ptr> failures =
            read_world_files(target_, paths, [&](std::size_t p, std::string_view bytes) {
                DestinationFile& file = *batch_[read_for[p]];
                file.submaps.reset();
                file.submaps.emplace(target_submaps_of(target_, paths[p], bytes, file.arena));
            });
        for (std::size_t p = 0; p < paths.size(); ++p) {
            if (failures[p]) batch_[read_for[p]]->failure = Outcome<void>::failed(failures[p]);
        }
    }

    void prepare_file(DestinationFile& file) {
        if (!file.failure.ok()) return;
        std::set<Point3> destinations;
        file.failure = attempt([&] {
            for (const Json& source : as_list(*file.content)) {
                const Point3 destination = destination_of(source, offsets_);
                if (!destinations.insert(destination).second) {
                    file.one_by_one = true;
                    file.prepared.clear();
                    return;
                }
                file.prepared.push_back(prepare_submap(source, *file.submaps, destination, file.tile->z,
                                                       source_save_, switches_, allocator_.mission_uids,
                                                       file.arena));
            }
        });
    }

    // A file merged submap by submap onto the file as it grows, and written.
    void merge_one_by_one(DestinationFile& file) {
        file.prepared.clear();
        JsonArray submaps = read_target_submaps(target_, file.path, file.arena);
        for (const Json& source : as_list(*file.content)) {
            PreparedSubmap prepared =
                prepare_submap(source, submaps, destination_of(source, offsets_), file.tile->z, source_save_,
                               switches_, allocator_.mission_uids, file.arena);
            land_submap(prepared, submaps, switches_, offsets_, allocator_, report_);
        }
        write_world_json(target_, file.path, Json(std::move(submaps)));
        ++report_.maps;
    }

    // Writes, in file order, the merged files of the batch not yet written,
    // their texts made side by side first.
    void write_merged() {
        const std::size_t from = written_;
        std::size_t to = from;
        while (to < count_ && batch_[to]->merged) ++to;
        parallel_for(to - from, [&](std::size_t k) {
            DestinationFile& file = *batch_[from + k];
            file.text = to_compact(Json(std::move(*file.submaps)));
        });
        for (std::size_t i = from; i < to; ++i) {
            DestinationFile& file = *batch_[i];
            file.merged = false;
            write_world_file(target_, file.path, std::move(file.text));
            ++report_.maps;
        }
        written_ = to;
    }

    const Json& source_save_;
    const EffectiveSwitches& switches_;
    const MigrationOffsets& offsets_;
    IdAllocator& allocator_;
    WorldStorage& target_;
    MigrationReport& report_;
    std::unique_ptr<DestinationFile> batch_[merge_batch_files];
    std::size_t count_ = 0;
    std::size_t written_ = 0;
};

}  // namespace

void merge_map_files(const Json& source_save, const MissionGathering& gathering,
                     const EffectiveSwitches& switches, const MigrationOffsets& offsets,
                     IdAllocator& allocator, WorldStorage& target, MigrationReport& report) {
    if (switches.base_terrain && gathering.map_files.empty()) fail("来源基地没有可读取的地图数据");
    if (!switches.base_terrain && !switches.vehicles && !switches.monsters) return;
    MapMerge(source_save, switches, offsets, allocator, target, report).run(gathering.map_files);
}

}  // namespace corvane
