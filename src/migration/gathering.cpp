#include "migration/gathering.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/parallel.h"
#include "migration/coords.h"
#include "migration/mission_refs.h"
#include "migration/save_format.h"
#include "storage/save_files.h"

namespace corvane {

namespace {

// Where the missions of the world mission table come from.
constexpr std::string_view mission_table_context = "reading master.gsav";

struct MapFileEntry {
    RelPath path;
    UidSet refs;
};

bool shares_uid(const UidSet& a, const UidSet& b) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            return true;
        }
    }
    return false;
}

bool is_map_file_path(const RelPath& path) {
    const auto& parts = path.components();
    if (parts.empty() || parts.front() != "maps") return false;
    auto ext = path.extension();
    return ext && *ext == "map";
}

// The overmap tile column a point in map squares stands in.
TileColumn column_of_square(const Point3& p) {
    return {tile_of_square(p.x), tile_of_square(p.y)};
}

class Gatherer {
public:
    Gatherer(const WorldStorage& source, const Json& source_save, const ContentOptions& options)
        : source_(source), save_(source_save), options_(options) {}

    MissionGathering run(const Point3& origin) {
        read_mission_table();
        add_area_block(result_.area, origin.x, origin.y);
        index_world();
        collect_mission_refs(member(save_, "player"), referenced_);
        run_passes();
        check_camps();
        return std::move(result_);
    }

private:
    void read_mission_table() {
        Json master = read_world_json(source_, "master.gsav");
        table_ = read_world_mission_table(master);
    }

    // What one source file contributes to the indexes, worked out for each
    // file on its own (and so on every core); the indexes are then built from
    // these in path order, meeting failures where a file-by-file run would.
    struct IndexedFile {
        Json overmap;
        std::optional<std::pair<Point3, UidSet>> map_file;
    };

    void index_world() {
        std::vector<RelPath> paths;
        for (RelPath& path : list_world_files(source_)) {
            if (is_overmap_file(path) || is_map_file_path(path)) paths.push_back(std::move(path));
        }
        std::vector<IndexedFile> indexed(paths.size());
        const std::vector<std::exception_ptr> failures =
            read_world_files(source_, paths, [&](std::size_t i, std::string_view bytes) {
                if (is_overmap_file(paths[i])) {
                    indexed[i].overmap = parse_world_json(source_, paths[i], bytes);
                } else {
                    indexed[i].map_file = scan_map_file(source_, paths[i], bytes);
                }
            });
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (failures[i]) std::rethrow_exception(failures[i]);
            if (is_overmap_file(paths[i])) {
                index_overmap(paths[i], std::move(indexed[i].overmap));
            } else if (indexed[i].map_file) {
                auto& [tile, refs] = *indexed[i].map_file;
                map_file_index_.emplace_back(tile, MapFileEntry{std::move(paths[i]), std::move(refs)});
            }
        }
        // By tile; of two files of one tile the later in path order stays.
        std::stable_sort(map_file_index_.begin(), map_file_index_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < map_file_index_.size(); ++i) {
            if (i + 1 < map_file_index_.size() && map_file_index_[i + 1].first == map_file_index_[i].first) continue;
            if (kept != i) map_file_index_[kept] = std::move(map_file_index_[i]);
            ++kept;
        }
        map_file_index_.resize(kept);
    }

    void index_overmap(const RelPath& path, Json overmap) {
        const Json& npcs = member(overmap, "npcs");
        if (npcs.is_array()) {
            for (const Json& npc : npcs.get_array()) {
                auto id = get_integer(member(npc, "id"));
                if (!id) fail("任务 UID 格式错误");
                if (!npc_index_.emplace(*id, npc).second) {
                    fail(fmt::format("来源 NPC ID={} 重复", *id));
                }
            }
        }
        result_.overmaps.insert_or_assign(path, std::move(overmap));
    }

    // A map file's overmap tile and the missions it references; none when it
    // holds no submap. Read from the text as it streams by; only a file with
    // an object that repeats a key is parsed (into a scratch arena). A text
    // that does not read names the file.
    static std::optional<std::pair<Point3, UidSet>> scan_map_file(const WorldStorage& source, const RelPath& path,
                                                                  std::string_view bytes) {
        const auto named = [&](const auto& read) {
            try {
                return read();
            } catch (const Error& e) {
                throw world_file_error(source, path, e);
            }
        };
        const std::string_view text = named([&] { return save_text_json(bytes); });
        if (std::optional<MissionRefScan> scan = named([&] { return scan_mission_refs(text); })) {
            if (!scan->is_array) fail("地图块格式错误");
            if (scan->size == 0) return std::nullopt;
            Point3 at = parse_point3(scan->first_coordinates);
            if (scan->malformed) fail_malformed_uid();
            // A Point3 of its own, so that the pair's moving constructor is the one chosen.
            return std::pair<Point3, UidSet>(Point3{tile_of_submap(at.x), tile_of_submap(at.y), at.z},
                                             std::move(scan->uids));
        }
        return with_scratch_arena([&](JsonArena& arena) -> std::optional<std::pair<Point3, UidSet>> {
            const Json file = named([&] { return parse_valid_utf8_json(text, arena); });
            if (!file.is_array()) fail("地图块格式错误");
            const JsonArray& submaps = file.get_array();
            if (submaps.empty()) return std::nullopt;
            Point3 at = parse_point3(member(submaps.front(), "coordinates"));
            std::pair<Point3, UidSet> found{{tile_of_submap(at.x), tile_of_submap(at.y), at.z}, {}};
            collect_mission_refs(file, found.second);
            return found;
        });
    }

    bool area_needed() const { return result_.needs_area; }

    void run_passes() {
        for (;;) {
            auto before = snapshot();
            take_missions();
            if (options_.npcs || area_needed()) take_area_npcs();
            check_moving_npcs();
            take_map_files();
            if (options_.monsters_and_pets || area_needed()) follow_monsters();
            if (snapshot() == before) break;
        }
    }

    struct Snapshot {
        bool needs_area;
        std::size_t area, npcs, missions, referenced;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    Snapshot snapshot() const {
        return {result_.needs_area, result_.area.size(), result_.npcs.size(),
                result_.missions.size(), referenced_.size()};
    }

    void take_missions() {
        const UidSet uids = referenced_;
        for (MissionUid uid : uids) {
            if (!result_.missions.contains(uid)) take_mission(uid);
        }
    }

    void take_mission(MissionUid uid) {
        auto found = table_.find(uid);
        if (found == table_.end()) fail(fmt::format("来源任务 UID={} 缺失", uid));
        const Json& mission = found->second;

        auto type = get_string(member(mission, "type_id"));
        if (!type) fail("任务缺少 type_id");
        auto refuse = [&](std::string_view what) {
            fail(fmt::format("任务 {} (UID={}) {}", *type, uid, what));
        };

        auto owner = get_integer(member(mission, "player_id"));
        if (owner && *owner != -1) {
            auto player_id = get_integer(member(member(save_, "player"), "id"));
            if (!player_id || *player_id != *owner) refuse("属于其他角色");
        }

        if (*type != camp_leadership_change) result_.needs_area = true;

        auto dimension = get_string(member(mission, "dimension"));
        if (dimension && *dimension != "default") refuse("位于其他维度");

        for (std::string_view key : {"good_fac_id", "bad_fac_id"}) {
            auto faction = get_integer(member(mission, key));
            if (faction && *faction != -1) refuse("使用旧版数字派系引用，无法转换");
        }

        if (mission.is_object() && mission.get_object().contains("target")) {
            // The mission table is the world record's.
            const Point3 target = with_context(std::string(mission_table_context),
                                               [&] { return parse_point3(member(mission, "target")); });
            if (is_overmap_target(target)) {
                add_area_block(result_.area, target.x, target.y);
            }
        }

        for (std::string_view key : {"npc_id", "target_npc_id"}) {
            auto npc_id = get_integer(member(mission, key));
            if (!npc_id || *npc_id < 0) continue;
            auto npc = npc_index_.find(*npc_id);
            if (npc != npc_index_.end()) {
                TileColumn at = column_of_square(parse_point3(member(npc->second, "location")));
                add_area_block(result_.area, at.x, at.y);
                result_.npcs.insert_or_assign(*npc_id, npc->second);
                continue;
            }
            auto status = get_string(member(mission, "status"));
            if (status && (*status == "success" || *status == "failure")) {
                result_.stale_npc_ids.insert(*npc_id);
            } else {
                refuse(fmt::format("关联 NPC ID={} 不在来源存档中", *npc_id));
            }
        }

        result_.missions.insert_or_assign(uid, mission);
    }

    void take_area_npcs() {
        for (const auto& [id, npc] : npc_index_) {
            if (area_contains(result_.area, member(npc, "location"), squares_per_overmap_tile)) {
                result_.npcs.insert_or_assign(id, npc);
            }
        }
    }

    void check_moving_npcs() {
        for (const auto& [id, npc] : result_.npcs) {
            check_npc(npc);
            collect_mission_refs(npc, referenced_);
        }
    }

    static void check_npc(const Json& npc) {
        std::string name = to_compact(member(npc, "name"));
        auto job = get_string(member(npc, "comp_mission_id"));
        if (job && !job->empty()) fail(fmt::format("NPC {} 正在执行营地任务", name));

        const Json& camp = member(npc, "assigned_camp");
        if (camp.is_null()) return;
        auto at = try_parse_point3(camp);
        if (!at || within_magnitude(*at, max_place_magnitude)) {
            fail(fmt::format("NPC {} 关联营地管理，暂不能迁移", name));
        }
    }

    void take_map_files() {
        const bool whole = whole_map_files();
        prefetch_map_files(whole);
        for (const auto& [tile, entry] : map_file_index_) {
            if (shares_uid(entry.refs, referenced_)) add_area_block(result_.area, tile.x, tile.y);
            if (!result_.area.contains(TileColumn{tile.x, tile.y})) continue;
            auto held = result_.map_files.find(tile);
            if (held == result_.map_files.end()) {
                held = result_.map_files.emplace(tile, take_map_file(tile, entry.path)).first;
            }
            follow_map_file(tile, held->second, whole);
        }
        prefetched_.clear();
    }

    // Whether a held map file is followed whole or only by its vehicles and
    // spawns; the same for a whole pass.
    bool whole_map_files() const { return options_.base_terrain || area_needed(); }

    // Reads, side by side, the map files that the pass about to run takes for
    // certain: those of the area as it stands that are not held yet, and
    // works out what following each would find. Each keeps its content, its
    // references and its failures until the pass comes to it.
    void prefetch_map_files(bool whole) {
        std::vector<Point3> tiles;
        std::vector<RelPath> paths;
        for (const auto& [tile, entry] : map_file_index_) {
            if (!result_.area.contains(TileColumn{tile.x, tile.y}) || result_.map_files.contains(tile)) continue;
            tiles.push_back(tile);
            paths.push_back(entry.path);
        }
        // The few archives these lie in are decoded side by side first, then
        // the files are parsed and followed one by one on every core.
        std::vector<std::string> texts(paths.size());
        const std::vector<std::exception_ptr> failures = read_world_files(
            source_, paths, [&](std::size_t i, std::string_view bytes) { texts[i] = std::string(bytes); });
        std::vector<Prefetched> files = parallel_map(paths.size(), [&](std::size_t i) {
            Prefetched prefetched;
            if (failures[i]) {
                prefetched.file = Outcome<Json>::failed(failures[i]);
                return prefetched;
            }
            prefetched.file = attempt([&] { return parse_world_json(source_, paths[i], texts[i]); });
            if (!prefetched.file.ok()) return prefetched;
            std::string().swap(texts[i]);
            prefetched.refs.whole = whole;
            prefetched.refs.uids = attempt([&] { return map_file_refs(tiles[i], prefetched.file.get(), whole); });
            return prefetched;
        });
        for (std::size_t i = 0; i < tiles.size(); ++i) prefetched_.insert_or_assign(tiles[i], std::move(files[i]));
    }

    Json take_map_file(const Point3& tile, const RelPath& path) {
        auto found = prefetched_.find(tile);
        if (found == prefetched_.end()) return read_world_json(source_, path);
        Prefetched& prefetched = found->second;
        if (!prefetched.file.ok()) std::rethrow_exception(prefetched.file.failure());
        followed_.insert_or_assign(tile, std::move(prefetched.refs));
        Json file = std::move(prefetched.file).get();
        prefetched_.erase(found);
        return file;
    }

    // Adds what a held map file references. A file's references are worked
    // out once for each way of following it; a failure found while working
    // them out is met here, where a walk of the file would meet it.
    void follow_map_file(const Point3& tile, const Json& file, bool whole) {
        auto known = followed_.find(tile);
        if (known == followed_.end() || known->second.whole != whole) {
            FollowedRefs refs{whole, Outcome<UidSet>::of(map_file_refs(tile, file, whole))};
            known = followed_.insert_or_assign(tile, std::move(refs)).first;
        }
        const UidSet& uids = known->second.uids.get();
        referenced_.insert(uids.begin(), uids.end());
    }

    // The references a held map file adds: all of them when it is followed
    // whole (after refusing one with camp data), else those of its vehicles
    // and spawns as the switches say.
    UidSet map_file_refs(const Point3& tile, const Json& file, bool whole) const {
        UidSet refs;
        if (whole) {
            for (const Json& submap : as_list(file)) {
                if (!member(submap, "camp").is_null()) {
                    fail(fmt::format("任务范围的地图块 ({},{},{}) 包含实际营地管理数据", tile.x,
                                     tile.y, tile.z));
                }
            }
            collect_mission_refs(file, refs);
            return refs;
        }
        for (const Json& submap : as_list(file)) {
            if (options_.vehicles) collect_mission_refs(member(submap, "vehicles"), refs);
            if (options_.monsters_and_pets) {
                const Json& spawns = member(submap, "spawns");
                if (spawns.is_array()) {
                    Json only_spawns = JsonObject{{"spawns", spawns}};
                    collect_mission_refs(only_spawns, refs);
                }
            }
        }
        return refs;
    }

    // A monster (or horde entry) whose references are needed pulls the block
    // around it into the area; one standing in the area adds its references.
    void follow_monster(const Json& location, const Json& monster) {
        UidSet own;
        collect_mission_refs(monster, own);
        if (shares_uid(own, referenced_)) {
            TileColumn at = column_of_square(parse_point3(location));
            add_area_block(result_.area, at.x, at.y);
        }
        if (area_contains(result_.area, location, squares_per_overmap_tile)) {
            referenced_.insert(own.begin(), own.end());
        }
    }

    void follow_monsters() {
        for (const Json& monster : list(save_, "active_monsters")) {
            follow_monster(member(monster, "location"), monster);
        }
        for (const auto& [path, overmap] : result_.overmaps) {
            const Json& hordes = member(overmap, "horde_map");
            if (!hordes.is_array()) continue;
            const JsonArray& entries = hordes.get_array();
            if (entries.size() % horde_entry_values != 0) fail("来源怪物存档格式错误");
            for (std::size_t i = 0; i < entries.size(); i += horde_entry_values) {
                follow_monster(entries[i], entries[i + 1]);
            }
        }
    }

    void check_camps() const {
        for (const auto& [path, overmap] : result_.overmaps) {
            for (const Json& camp : list(overmap, "camps")) {
                if (area_contains(result_.area, member(camp, "pos"), 1)) {
                    fail(fmt::format("迁移范围包含实际营地 {}，营地管理系统尚不支持转换",
                                     to_compact(member(camp, "name"))));
                }
            }
        }
    }

    const WorldStorage& source_;
    const Json& save_;
    const ContentOptions& options_;

    WorldMissionTable table_;
    std::map<std::int64_t, Json> npc_index_;
    // Sorted by tile, one file per tile.
    std::vector<std::pair<Point3, MapFileEntry>> map_file_index_;
    // What following a held map file found, and whether it was followed whole.
    struct FollowedRefs {
        bool whole = false;
        Outcome<UidSet> uids;
    };
    struct Prefetched {
        Outcome<Json> file;
        FollowedRefs refs;
    };
    std::map<Point3, Prefetched> prefetched_;
    std::map<Point3, FollowedRefs> followed_;
    UidSet referenced_;
    MissionGathering result_;
};

}  // namespace

MissionGathering collect_mission_migration(const WorldStorage& source, const Json& source_save,
                                           const Point3& origin, const ContentOptions& options) {
    return Gatherer(source, source_save, options).run(origin);
}

const Json& source_overmap(const MissionGathering& gathering, const RelPath& name) {
    auto found = gathering.overmaps.find(name);
    if (found == gathering.overmaps.end()) {
        fail(fmt::format("来源任务范围缺少大地图 {}", name.text()));
    }
    return found->second;
}

}  // namespace corvane
