#include "migration/mission_refs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json_events.h"

namespace corvane {

namespace {

constexpr const char* malformed_uid = "任务 UID 格式错误";

enum class RefKind { none, single, list, spawns };

bool key_is(std::string_view key, const char* text, std::size_t len) {
    return std::memcmp(key.data(), text, len) == 0;
}

// Classifies a member key; most keys are rejected by their length alone.
RefKind ref_kind(std::string_view key) {
#define CORVANE_KEY(text) key_is(key, text, sizeof(text) - 1)
    switch (key.size()) {
        case 6: return CORVANE_KEY("spawns") ? RefKind::spawns : RefKind::none;
        case 8: return CORVANE_KEY("missions") ? RefKind::list : RefKind::none;
        case 10: return CORVANE_KEY("mission_id") ? RefKind::single : RefKind::none;
        case 11: return CORVANE_KEY("mission_ids") ? RefKind::list : RefKind::none;
        case 14: return CORVANE_KEY("active_mission") ? RefKind::single : RefKind::none;
        case 15:
            return CORVANE_KEY("active_missions") || CORVANE_KEY("failed_missions") ? RefKind::list
                                                                                    : RefKind::none;
        case 16: return CORVANE_KEY("mission_selected") ? RefKind::single : RefKind::none;
        case 17: return CORVANE_KEY("missions_assigned") ? RefKind::list : RefKind::none;
        case 18: return CORVANE_KEY("completed_missions") ? RefKind::list : RefKind::none;
        default: return RefKind::none;
    }
#undef CORVANE_KEY
}

bool is_number(const Json& v) {
    return v.is_int64() || v.is_uint64() || v.is_double();
}

// The UID a reference value holds: none for a negative integer (no mission).
// A non-number or a number that is no 64-bit integer is malformed.
std::optional<MissionUid> read_uid(const Json& v) {
    if (v.is_int64()) {
        const std::int64_t n = v.get_int64();
        if (n < 0) return std::nullopt;
        return n;
    }
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<MissionUid>(v.get_uint64());
    }
    fail(malformed_uid);
}

void collect_uid(const Json& v, UidSet& set) {
    if (auto uid = read_uid(v)) set.insert(*uid);
}

// The "mission" member of a computer terminal, or nullptr when the object is none.
template <class Obj>
auto terminal_mission(Obj& obj) -> decltype(obj.if_contains("mission")) {
    if (obj.size() < 3) return nullptr;
    auto* mission = obj.if_contains("mission");
    if (mission == nullptr || !obj.contains("security") || !obj.contains("options")) return nullptr;
    return mission;
}

void collect_object(const JsonObject& obj, UidSet& set);

void collect_value(const Json& v, UidSet& set) {
    if (const JsonArray* arr = v.if_array()) {
        for (const Json& e : *arr) collect_value(e, set);
    } else if (const JsonObject* obj = v.if_object()) {
        collect_object(*obj, set);
    }
}

void collect_object(const JsonObject& obj, UidSet& set) {
    if (const Json* mission = terminal_mission(obj)) collect_uid(*mission, set);
    for (const auto& kv : obj) {
        const Json& v = kv.value();
        switch (ref_kind(kv.key())) {
            case RefKind::single:
                if (is_number(v)) collect_uid(v, set);
                break;
            case RefKind::list:
                if (const JsonArray* arr = v.if_array()) {
                    for (const Json& e : *arr) {
                        if (is_number(e)) collect_uid(e, set);
                    }
                }
                break;
            case RefKind::spawns:
                if (const JsonArray* arr = v.if_array()) {
                    for (const Json& e : *arr) {
                        const JsonArray* entry = e.if_array();
                        if (entry != nullptr && entry->size() >= 6) collect_uid((*entry)[5], set);
                    }
                }
                break;
            case RefKind::none:
                collect_value(v, set);
                break;
        }
    }
}

void rewrite_object(JsonObject& obj, const MissionUidMap& map);

void rewrite_value(Json& v, const MissionUidMap& map) {
    if (JsonArray* arr = v.if_array()) {
        for (Json& e : *arr) rewrite_value(e, map);
    } else if (JsonObject* obj = v.if_object()) {
        rewrite_object(*obj, map);
    }
}

void rewrite_object(JsonObject& obj, const MissionUidMap& map) {
    if (Json* mission = terminal_mission(obj)) rewrite_mission_uid(*mission, map);
    for (auto& kv : obj) {
        Json& v = kv.value();
        switch (ref_kind(kv.key())) {
            case RefKind::single:
                if (is_number(v)) {
                    rewrite_mission_uid(v, map);
                } else {
                    rewrite_value(v, map);
                }
                break;
            case RefKind::list:
                if (JsonArray* arr = v.if_array()) {
                    for (Json& e : *arr) {
                        if (is_number(e)) rewrite_mission_uid(e, map);
                    }
                }
                break;
            case RefKind::spawns:
                if (JsonArray* arr = v.if_array()) {
                    for (Json& e : *arr) {
                        JsonArray* entry = e.if_array();
                        if (entry != nullptr && entry->size() >= 6) rewrite_mission_uid((*entry)[5], map);
                    }
                }
                break;
            case RefKind::none:
                rewrite_value(v, map);
                break;
        }
    }
}

// The walk of collect_value done on the events of a text (see
// read_json_events) instead of on its value. Each open container has a mode
// that says what the walk does with it: walk it (objects by their members'
// keys), pass over it, or take its elements as a reference list, a spawn list
// or one spawn entry. An object's members are looked at as they come, which
// is what the value would show as long as no object repeats a key; one that
// does makes the scan give up, and the caller builds the value.
class RefScanner {
public:
    void object_begin() { open(true); }
    void array_begin() { open(false); }
    void object_end() {
        const Frame& f = stack_.back();
        if (f.mode == Mode::walk) {
            // A computer terminal: its "mission" is a single reference.
            if (f.security && f.options && f.mission) {
                if (f.pending == Pending::malformed) result_.malformed = true;
                if (f.pending == Pending::uid) result_.uids.insert(f.pending_uid);
            }
            keys_.resize(f.keys_begin);
        }
        close();
    }
    void array_end() { close(); }

    void key(std::string_view k) {
        Frame& f = stack_.back();
        if (f.mode != Mode::walk) return;
        const std::size_t held = keys_.size() - f.keys_begin;
        if (held >= max_tracked_keys) {
            repeated_key_ = true;  // too many to compare cheaply: the value decides
        } else {
            const KeyTag tag = tag_of(k);
            // Two bits of the object's filter stand for each key seen; only
            // a key whose bits are both set already may repeat one.
            const std::uint64_t hash = (tag.head ^ (tag.tail * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull;
            const std::uint64_t bit_a = std::uint64_t{1} << (hash >> 58);
            const std::uint64_t bit_b = std::uint64_t{1} << ((hash >> 52) & 63);
            if ((f.seen_a & bit_a) != 0 && (f.seen_b & bit_b) != 0) {
                for (std::size_t i = f.keys_begin; i < keys_.size(); ++i) {
                    if (keys_[i] == tag) repeated_key_ = true;
                }
            }
            f.seen_a |= bit_a;
            f.seen_b |= bit_b;
            keys_.push_back(tag);
        }
        f.member = ref_kind(k);
        f.member_is_mission = k == "mission";
        f.member_is_coordinates = f.first_element && k == "coordinates";
        if (k == "security") f.security = true;
        if (k == "options") f.options = true;
        if (f.member_is_mission) f.mission = true;
    }

    void string() { scalar_value(nullptr); }
    void scalar(const Json& v) { scalar_value(&v); }

    std::optional<MissionRefScan> result() && {
        if (repeated_key_) return std::nullopt;
        return std::move(result_);
    }

private:
    enum class Mode : std::uint8_t { walk, skip, list, spawns, spawn_entry };
    enum class Pending : std::uint8_t { none, uid, malformed };
    static constexpr std::size_t max_tracked_keys = 64;

    // A key as its length and its first and last eight bytes: the whole key
    // up to 16 bytes. Two longer keys that only share these count as
    // repeated too, which costs time, never correctness.
    struct KeyTag {
        std::uint64_t head, tail;
        friend bool operator==(const KeyTag&, const KeyTag&) = default;
    };
    // Read in loads of fixed size that overlap where the key is shorter than
    // they are, so that they cover every byte of a short key.
    static KeyTag tag_of(std::string_view k) {
        const char* p = k.data();
        const std::size_t n = k.size();
        std::uint64_t head = 0, tail = 0;
        if (n >= 8) {
            std::memcpy(&head, p, 8);
            std::memcpy(&tail, p + n - 8, 8);
        } else if (n >= 4) {
            std::uint32_t lo = 0, hi = 0;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + n - 4, 4);
            head = lo | (std::uint64_t{hi} << 32);
        } else if (n > 0) {
            head = static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
                   (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
        }
        return {head, tail ^ (static_cast<std::uint64_t>(n) << 56)};
    }

    struct Frame {
        Mode mode = Mode::walk;
        bool object = false;
        // An array whose elements are copied into first_coordinates.
        bool capture = false;
        // The first element of the top-level array.
        bool first_element = false;
        // Elements of an array so far.
        std::size_t count = 0;
        // Walked objects: the kind of the member being read, the keys seen
        // (from keys_begin in keys_) and what a terminal would reference.
        RefKind member = RefKind::none;
        bool member_is_mission = false;
        bool member_is_coordinates = false;
        std::size_t keys_begin = 0;
        // A filter of the keys seen: one bit of each word per key.
        std::uint64_t seen_a = 0, seen_b = 0;
        bool security = false, options = false, mission = false;
        Pending pending = Pending::none;
        MissionUid pending_uid = 0;
    };

    // What read_uid makes of a reference value (nullptr: a string).
    void take_uid(const Json* v, Pending& pending, MissionUid& uid) {
        pending = Pending::none;
        if (v != nullptr && v->is_int64()) {
            if (v->get_int64() < 0) return;
            pending = Pending::uid;
            uid = v->get_int64();
        } else if (v != nullptr && v->is_uint64() &&
                   v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            pending = Pending::uid;
            uid = static_cast<MissionUid>(v->get_uint64());
        } else {
            pending = Pending::malformed;
        }
    }

    void collect(const Json* v) {
        Pending pending;
        MissionUid uid = 0;
        take_uid(v, pending, uid);
        if (pending == Pending::malformed) result_.malformed = true;
        if (pending == Pending::uid) result_.uids.insert(uid);
    }

    // The position of a new value in the open container: its index in an array.
    std::size_t next_index(Frame& f) { return f.object ? 0 : f.count++; }

    void scalar_value(const Json* v) {
        if (stack_.empty()) return;  // the whole value is a scalar: no array
        Frame& f = stack_.back();
        const std::size_t index = next_index(f);
        if (f.capture) result_.first_coordinates.get_array().push_back(v != nullptr && is_number(*v) ? *v : Json());
        switch (f.mode) {
            case Mode::walk:
                if (!f.object) break;
                if (f.member_is_mission) take_uid(v, f.pending, f.pending_uid);
                if (f.member == RefKind::single && v != nullptr && is_number(*v)) collect(v);
                break;
            case Mode::list:
                if (v != nullptr && is_number(*v)) collect(v);
                break;
            case Mode::spawn_entry:
                if (index == 5) collect(v);
                break;
            case Mode::skip:
            case Mode::spawns:
                break;
        }
    }

    void open(bool object) {
        Frame child;
        child.object = object;
        if (stack_.empty()) {
            result_.is_array = !object;
        } else {
            Frame& f = stack_.back();
            const std::size_t index = next_index(f);
            if (f.capture) result_.first_coordinates.get_array().push_back(Json());
            switch (f.mode) {
                case Mode::walk:
                    if (!f.object) {
                        child.first_element = stack_.size() == 1 && index == 0 && object;
                        break;
                    }
                    // A terminal's "mission" that is no number is malformed.
                    if (f.member_is_mission) f.pending = Pending::malformed;
                    if (f.member_is_coordinates && !object) {
                        result_.first_coordinates = JsonArray();
                        child.capture = true;
                    }
                    switch (f.member) {
                        case RefKind::none: break;
                        case RefKind::single: child.mode = Mode::skip; break;
                        case RefKind::list: child.mode = object ? Mode::skip : Mode::list; break;
                        case RefKind::spawns: child.mode = object ? Mode::skip : Mode::spawns; break;
                    }
                    break;
                case Mode::spawns:
                    child.mode = object ? Mode::skip : Mode::spawn_entry;
                    break;
                case Mode::spawn_entry:
                    if (index == 5) result_.malformed = true;
                    child.mode = Mode::skip;
                    break;
                case Mode::skip:
                case Mode::list:
                    child.mode = Mode::skip;
                    break;
            }
        }
        child.keys_begin = keys_.size();
        stack_.push_back(child);
    }

    void close() {
        if (stack_.size() == 1 && !stack_.back().object) result_.size = stack_.back().count;
        stack_.pop_back();
    }

    std::vector<Frame> stack_;
    std::vector<KeyTag> keys_;
    bool repeated_key_ = false;
    MissionRefScan result_;
};

}  // namespace

std::optional<MissionRefScan> scan_mission_refs(std::string_view json_text) {
    RefScanner scanner;
    read_json_events(json_text, scanner, true);
    return std::move(scanner).result();
}

void fail_malformed_uid() { fail(malformed_uid); }

void collect_mission_refs(const Json& value, UidSet& set) {
    collect_value(value, set);
}

void rewrite_mission_refs(Json& value, const MissionUidMap& map) {
    rewrite_value(value, map);
}

void rewrite_mission_uid(Json& value, const MissionUidMap& map) {
    const auto uid = read_uid(value);
    if (!uid) return;
    const auto it = map.find(*uid);
    if (it == map.end()) fail(fmt::format("复制内容引用了未迁移任务 UID={}", *uid));
    value = it->second;
}

WorldMissionTable read_world_mission_table(const Json& master) {
    WorldMissionTable table;
    const JsonObject* obj = master.if_object();
    const Json* missions = obj != nullptr ? obj->if_contains("active_missions") : nullptr;
    if (missions == nullptr) return table;
    const JsonArray* arr = missions->if_array();
    if (arr == nullptr) fail("世界任务表格式错误");
    for (const Json& mission : *arr) {
        const Json& uid_value = member(mission, "uid");
        if (!is_number(uid_value)) fail(malformed_uid);
        const auto uid = get_integer(uid_value);
        if (!uid) fail(malformed_uid);
        if (*uid < 0 || table.contains(*uid)) fail(fmt::format("世界任务 UID={} 重复或无效", *uid));
        table.emplace(*uid, mission);
    }
    return table;
}

void check_character_missions(const Json& player, const Json& master, std::string_view label) {
    const WorldMissionTable table =
        with_context(fmt::format("{}世界任务表", label), [&] { return read_world_mission_table(master); });

    const JsonObject* obj = player.if_object();
    if (obj != nullptr) {
        for (const char* key : {"active_missions", "completed_missions", "failed_missions"}) {
            const Json* list = obj->if_contains(key);
            if (list == nullptr) continue;
            const JsonArray* arr = list->if_array();
            if (arr == nullptr) fail(fmt::format("{}角色任务列表 {} 格式错误", label, key));
            for (const Json& e : *arr) {
                if (!is_integer(e)) fail(malformed_uid);
            }
        }
        if (const Json* active = obj->if_contains("active_mission"); active != nullptr && !is_integer(*active)) {
            fail(malformed_uid);
        }
    }

    UidSet referenced;
    collect_mission_refs(player, referenced);
    for (MissionUid uid : referenced) {
        if (!table.contains(uid)) fail(fmt::format("{}角色任务 UID={} 缺失，无法解析任务类型", label, uid));
    }
}

}  // namespace corvane
