#pragma once
// The rules of mission_refs.h that both of its readers follow: the walks over
// a value (mission_refs.cpp) and the scan of a text (mission_ref_scan.cpp).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/json.h"
#include "migration/mission_refs.h"

namespace corvane::mission_ref_rules {

enum class RefKind { none, single, list, spawns };

inline bool key_is(std::string_view key, const char* text, std::size_t len) {
    return std::memcmp(key.data(), text, len) == 0;
}

// Classifies a member key; most keys are rejected by their length alone.
inline RefKind ref_kind(std::string_view key) {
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

inline bool is_number(const Json& v) {
    return v.is_int64() || v.is_uint64() || v.is_double();
}

// What a reference value holds (nullptr: a string): a UID, stored in `uid`;
// none for a negative integer (no mission); malformed for a non-number or a
// number that is no 64-bit integer.
enum class UidValue : std::uint8_t { none, uid, malformed };
inline UidValue classify_uid(const Json* v, MissionUid& uid) {
    if (v != nullptr && v->is_int64()) {
        if (v->get_int64() < 0) return UidValue::none;
        uid = v->get_int64();
        return UidValue::uid;
    }
    if (v != nullptr && v->is_uint64() &&
        v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        uid = static_cast<MissionUid>(v->get_uint64());
        return UidValue::uid;
    }
    return UidValue::malformed;
}

}  // namespace corvane::mission_ref_rules
