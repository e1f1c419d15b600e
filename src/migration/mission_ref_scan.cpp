// scan_mission_refs: mission references read from a JSON text as it streams.
#include "migration/mission_refs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json_events.h"
#include "migration/mission_ref_rules.h"

namespace corvane {

namespace {

using namespace mission_ref_rules;

// The walk of collect_mission_refs done on the events of a text (see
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
                if (f.pending == UidValue::malformed) result_.malformed = true;
                if (f.pending == UidValue::uid) result_.uids.insert(f.pending_uid);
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
        UidValue pending = UidValue::none;
        MissionUid pending_uid = 0;
    };

    void collect(const Json* v) {
        MissionUid uid = 0;
        const UidValue read = classify_uid(v, uid);
        if (read == UidValue::malformed) result_.malformed = true;
        if (read == UidValue::uid) result_.uids.insert(uid);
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
                if (f.member_is_mission) f.pending = classify_uid(v, f.pending_uid);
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
                    if (f.member_is_mission) f.pending = UidValue::malformed;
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

}  // namespace corvane
