#include "migration/map_content.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/parallel.h"
#include "migration/coords.h"
#include "migration/filters.h"
#include "platform/fs.h"

namespace corvane {

namespace {

// The cached overmap under `path`. The caches are filled by load_map_content
// for every column of the area, so a miss means the state was built for
// another gathering or other offsets.
Json& cached_overmap(std::map<RelPath, Json>& cache, const RelPath& path) {
    auto found = cache.find(path);
    if (found == cache.end()) fail(fmt::format("overmap {} was not loaded", path.text()));
    return found->second;
}

// The members of a target overmap that is about to be changed. A target
// overmap that is no object cannot take members; refusing here leaves it,
// and every file, unwritten.
JsonObject& target_object(const RelPath& path, Json& overmap) {
    JsonObject* obj = overmap.if_object();
    if (obj == nullptr) fail(fmt::format("target overmap {} is not a JSON object", path.text()));
    return *obj;
}

// The cached target overmap holding map square (x, y), if any.
std::map<RelPath, Json>::iterator target_overmap_at(MapContentState& state, const Point3& square) {
    return state.target_overmaps.find(overmap_file_name(tile_of_square(square.x), tile_of_square(square.y)));
}

// The array member `key` of `obj`, set to [] first when it is no array.
JsonArray& array_member(JsonObject& obj, std::string_view key) {
    Json* value = obj.if_contains(key);
    if (value == nullptr || !value->is_array()) {
        set_member(obj, key, JsonArray{});
        value = obj.if_contains(key);
    }
    return value->get_array();
}

}  // namespace

Json explain_missing_target_overmap(const WorldStorage& target, const RelPath& path, std::int64_t x,
                                    std::int64_t y) {
    try {
        return read_world_json(target, path);
    } catch (const Error& e) {
        // Only a world folder still in place that holds nothing of the
        // overmap has not generated it; any other failure is its own.
        const bool never_generated = !target.overlay().contains(path) && !target.index().contains(path) &&
                                     try_file_kind(target.root(), true) == FileKind::directory &&
                                     !try_file_kind(path.under(target.root()), false);
        if (!never_generated) throw;
        throw e.context(
            fmt::format("目标任务地点大地图 ({},{}) 尚未生成，请先在目标世界探索对应范围后重试", x, y));
    }
}

MapContentState load_map_content(const MissionGathering& gathering, const WorldStorage& target,
                                 const MigrationOffsets& offsets) {
    MapContentState state;
    for (const TileColumn& column : gathering.area) {
        state.destination.insert({checked_add(column.x, offsets.dx), checked_add(column.y, offsets.dy)});
    }

    for (const TileColumn& column : gathering.area) {
        const RelPath source_path = overmap_file_name(column.x, column.y);
        if (!state.source_overmaps.contains(source_path)) {
            state.source_overmaps.emplace(source_path, source_overmap(gathering, source_path));
        }
        const std::int64_t tx = column.x + offsets.dx;  // checked above
        const std::int64_t ty = column.y + offsets.dy;
        const RelPath target_path = overmap_file_name(tx, ty);
        if (!state.target_overmaps.contains(target_path)) {
            Json overmap = explain_missing_target_overmap(target, target_path, tx, ty);
            state.target_overmaps.emplace(target_path, std::move(overmap));
        }
    }

    // A camp keeps management data (its members, its expansions) that a map
    // copy cannot carry over, so a destination holding one is refused.
    for (const auto& [path, overmap] : state.target_overmaps) {
        for (const Json& camp : list(overmap, "camps")) {
            const auto pos = try_parse_point3(member(camp, "pos"));
            if (!pos || !state.destination.contains({pos->x, pos->y})) continue;
            fail(fmt::format("目标覆盖范围包含实际营地 {}，暂不支持覆盖其管理数据",
                             to_compact(member(camp, "name"))));
        }
    }
    return state;
}

void collect_source_hordes(MapContentState& state, const MissionGathering& gathering,
                           const EffectiveSwitches& switches) {
    if (!switches.monsters) return;
    for (const auto& [path, overmap] : state.source_overmaps) {
        const JsonArray& values = list(overmap, "horde_map");
        if (values.size() % horde_entry_values != 0) fail("unknown horde format");
        for (std::size_t i = 0; i < values.size(); i += horde_entry_values) {
            if (!area_contains(gathering.area, values[i], squares_per_overmap_tile)) continue;
            HordeEntry entry;
            for (std::size_t k = 0; k < horde_entry_values; ++k) entry[k] = values[i + k];
            state.hordes.push_back(std::move(entry));
        }
    }
}

void copy_overmap_terrain(MapContentState& state, const MissionGathering& gathering,
                          const MigrationOffsets& offsets, const EffectiveSwitches& switches) {
    if (!switches.base_terrain) return;
    // The columns grouped by source and target overmap, so that each layer of
    // a pair is decoded and re-encoded once rather than once per column.
    struct Group {
        const JsonArray* source_layers;
        JsonArray* target_layers;
        // (source tile index, target tile index) of each column.
        std::vector<std::pair<std::size_t, std::size_t>> tiles;
    };
    std::vector<Group> groups;
    std::map<std::pair<RelPath, RelPath>, std::size_t> group_of;
    for (const TileColumn& column : gathering.area) {
        const std::int64_t tx = checked_add(column.x, offsets.dx);
        const std::int64_t ty = checked_add(column.y, offsets.dy);
        const RelPath source_path = overmap_file_name(column.x, column.y);
        const Json& source = cached_overmap(state.source_overmaps, source_path);
        const RelPath target_path = overmap_file_name(tx, ty);
        Json& target = cached_overmap(state.target_overmaps, target_path);

        const JsonArray* source_layers = member(source, "layers").if_array();
        if (source_layers == nullptr) fail("source layers");
        JsonObject& target_members = target_object(target_path, target);
        Json* target_layers_value = target_members.if_contains("layers");
        if (target_layers_value == nullptr || !target_layers_value->is_array()) fail("target layers");
        JsonArray& target_layers = target_layers_value->get_array();
        if (source_layers->size() != target_layers.size()) fail("world vertical extents differ");

        const auto [found, added] = group_of.try_emplace({source_path, target_path}, groups.size());
        if (added) groups.push_back(Group{source_layers, &target_layers, {}});
        groups[found->second].tiles.emplace_back(layer_tile_index(column.x, column.y), layer_tile_index(tx, ty));
    }
    // Every level on a core of its own, the groups in order within it (two
    // groups may share a target overmap). The failure reported is the one a
    // walk of the groups one by one, each level by level, would meet first:
    // that of the lowest group and, within it, of the lowest level.
    std::size_t levels = 0;
    for (const Group& group : groups) levels = std::max(levels, group.source_layers->size());
    struct LevelFailure {
        std::size_t group = 0;
        Outcome<void> failure;
    };
    const std::vector<LevelFailure> failures = parallel_map(levels, [&](std::size_t level) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const Group& group = groups[g];
            if (level >= group.source_layers->size()) continue;
            Outcome<void> copied = attempt([&] {
                const std::vector<Json> source_tiles = decode_overmap_layer((*group.source_layers)[level]);
                std::vector<Json> target_tiles = decode_overmap_layer((*group.target_layers)[level]);
                for (const auto& [from, to] : group.tiles) target_tiles[to] = source_tiles[from];
                (*group.target_layers)[level] = encode_overmap_layer(target_tiles);
            });
            if (!copied.ok()) return LevelFailure{g, std::move(copied)};
        }
        return LevelFailure{};
    });
    const LevelFailure* first = nullptr;
    for (const LevelFailure& f : failures) {
        if (!f.failure.ok() && (first == nullptr || f.group < first->group)) first = &f;
    }
    if (first != nullptr) first->failure.get();
}

void clear_destination(MapContentState& state, const EffectiveSwitches& switches) {
    if (!switches.npcs && !switches.monsters && !switches.base_terrain) return;
    for (auto& [path, overmap] : state.target_overmaps) {
        JsonObject& obj = target_object(path, overmap);
        if (switches.npcs) {
            set_member(obj, "npcs", drop_records_in_area(list(overmap, "npcs"), state.destination));
        }
        if (switches.monsters) {
            const JsonArray& hordes = list(overmap, "horde_map");
            if (hordes.size() % horde_entry_values != 0) fail("target horde format");
            set_member(obj, "horde_map", drop_horde_entries_in_area(hordes, state.destination));
        }
        if (switches.base_terrain) set_member(obj, "map_data", JsonArray{});
    }
}

void place_npcs(MapContentState& state, const MissionGathering& gathering) {
    // The target's own NPCs that stay in the overmaps read: a moved NPC whose
    // new id one of them has (a target counter behind its own NPCs) would
    // give the world two characters of one id.
    std::map<std::int64_t, const RelPath*> staying;
    for (const auto& [path, overmap] : state.target_overmaps) {
        for (const Json& npc : list(overmap, "npcs")) {
            if (const auto id = get_integer(member(npc, "id"))) staying.emplace(*id, &path);
        }
    }
    for (const auto& [id, npc] : gathering.npcs) {
        if (const auto new_id = get_integer(member(npc, "id"))) {
            if (const auto held = staying.find(*new_id); held != staying.end()) {
                fail(fmt::format("目标大地图 {} 中已有 NPC ID={}，与迁入的 NPC 编号重复", held->second->text(),
                                 *new_id));
            }
        }
        const Point3 location = parse_point3(member(npc, "location"));
        auto found = target_overmap_at(state, location);
        if (found == state.target_overmaps.end()) fail("NPC outside destination");
        JsonObject& obj = target_object(found->first, found->second);
        array_member(obj, "npcs").push_back(npc);
    }
}

void place_hordes(MapContentState& state, IdAllocator& allocator, const MigrationOffsets& offsets,
                  MigrationReport& report) {
    for (const HordeEntry& collected : state.hordes) {
        HordeEntry entry = collected;
        shift_point(entry[0], offsets.square);
        shift_point(entry[2], offsets.square);
        remap_record(allocator, entry[1], offsets.square);
        const Point3 position = parse_point3(entry[0]);
        auto found = target_overmap_at(state, position);
        if (found == state.target_overmaps.end()) fail("monster outside destination");
        JsonObject& obj = target_object(found->first, found->second);
        JsonArray& hordes = array_member(obj, "horde_map");
        for (Json& value : entry) hordes.push_back(std::move(value));
        ++report.monsters;
    }
}

void write_target_overmaps(const MapContentState& state, WorldStorage& target) {
    for (const auto& [path, overmap] : state.target_overmaps) write_world_json(target, path, overmap);
}

}  // namespace corvane
