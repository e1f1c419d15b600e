#include "migration/map_merge.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "core/error.h"
#include "migration/coords.h"
#include "migration/mission_refs.h"
#include "storage/rel_path.h"

namespace corvane {

namespace {

Json point_json(const Point3& p) { return JsonArray{p.x, p.y, p.z}; }

// The target map file's submaps, in `arena`; a missing file, or one that
// holds no array, gives none.
JsonArray read_target_submaps(const WorldStorage& target, const RelPath& path, JsonArena& arena) {
    if (!world_file_exists(target, path)) return arena.array();
    Json content = read_world_json(target, path, arena);
    if (JsonArray* submaps = content.if_array()) return std::move(*submaps);
    return arena.array();
}

// Builds the submap that takes `destination` from the source submap and the
// target's submap there (`old`), as the switches say.
// The merged submap is built in `arena`.
Json merge_submap(const Json& source, const Json& old, const Point3& destination,
                  const EffectiveSwitches& switches, const MigrationOffsets& offsets, IdAllocator& allocator,
                  MigrationReport& report, JsonArena& arena) {
    Json merged = arena.copy(switches.base_terrain ? source : old);
    set_member(merged, "coordinates", point_json(destination));

    JsonArray vehicles;
    if (switches.vehicles) {
        vehicles = list(source, "vehicles");
        for (Json& vehicle : vehicles) remap_record(allocator, vehicle, offsets.square);
        report.vehicles += vehicles.size();
    } else {
        vehicles = list(old, "vehicles");
    }

    JsonArray spawns;
    if (switches.monsters) {
        Json holder = JsonObject{{"spawns", list(source, "spawns")}};
        rewrite_mission_refs(holder, allocator.mission_uids);
        spawns = std::move(holder.get_object()["spawns"].get_array());
    } else {
        spawns = list(old, "spawns");
    }

    // Vehicles and spawns are out of the submap while its own identifiers and
    // positions are renumbered, so they are neither renumbered twice nor
    // taken from the wrong side.
    set_member(merged, "vehicles", JsonArray{});
    set_member(merged, "spawns", JsonArray{});
    if (switches.base_terrain) remap_record(allocator, merged, offsets.square);
    set_member(merged, "vehicles", std::move(vehicles));
    set_member(merged, "spawns", std::move(spawns));
    return merged;
}

}  // namespace

void merge_map_files(const Json& source_save, const MissionGathering& gathering,
                     const EffectiveSwitches& switches, const MigrationOffsets& offsets,
                     IdAllocator& allocator, WorldStorage& target, MigrationReport& report) {
    if (switches.base_terrain && gathering.map_files.empty()) fail("来源基地没有可读取的地图数据");
    if (!switches.base_terrain && !switches.vehicles && !switches.monsters) return;

    for (const auto& held : gathering.map_files) {
        const Point3& tile = held.first;
        const Json& content = held.second;
        const RelPath path =
            map_file_path(checked_add(tile.x, offsets.dx), checked_add(tile.y, offsets.dy), tile.z);
        // The target file is read, merged and written out as text within one
        // arena, dropped whole afterwards.
        with_scratch_arena([&](JsonArena& arena) {
            JsonArray submaps = read_target_submaps(target, path, arena);

            for (const Json& source : as_list(content)) {
                const Point3 at = parse_point3(member(source, "coordinates"));
                const Point3 destination{checked_add(at.x, offsets.submap.x),
                                         checked_add(at.y, offsets.submap.y), at.z};
                const std::optional<std::size_t> index = find_submap_index(submaps, destination);
                Json blank;
                if (!index) blank = blank_submap(source_save, destination, tile.z);
                const Json& old = index ? submaps[*index] : blank;
                Json merged = merge_submap(source, old, destination, switches, offsets, allocator, report, arena);
                if (index) {
                    submaps[*index] = std::move(merged);
                } else {
                    submaps.push_back(std::move(merged));
                }
            }

            write_world_json(target, path, Json(std::move(submaps)));
        });
        ++report.maps;
    }
}

}  // namespace corvane
