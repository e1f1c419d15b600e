/*
 * Appends random items and parked vehicles to a string as JSON text. put_item and put_item_list
 * call each other to fill containers, and the depth they pass along ends that recursion;
 * put_vehicle uses put_item for what lies in its trunks and boxes. The output string, the random
 * generator and the id counters are shared by reference, so the order of calls decides which uids
 * and draws come next.
 */
#include "items.h"

#include <cstddef>
#include <iterator>
#include <string_view>

#include "json_text.h"

namespace corvane::bench::gen {

namespace {

// One row of the table that put_item draws from. A charges value above 0 is the upper bound of the
// amount drawn, not a fixed amount.
struct ItemKind {
    const char* id;
    int charges;  // 0: no charges
    bool container;
};

constexpr ItemKind items[] = {
    {"rock", 0, false},          {"stick", 0, false},         {"can_beans", 0, false},
    {"bandages", 10, false},     {"flashlight", 300, false},  {"water_clean", 2, false},
    {"jeans", 0, false},         {"tshirt", 0, false},        {"hammer", 0, false},
    {"battery", 500, false},     {"9mm", 50, false},          {"glock_19", 0, false},
    {"knife_combat", 0, false},  {"aspirin", 20, false},      {"cigarette", 10, false},
    {"paper", 20, false},        {"mag_mechanics", 0, false}, {"2x4", 0, false},
    {"nail", 100, false},        {"steel_chunk", 0, false},   {"rag", 0, false},
    {"pipe", 0, false},          {"scrap", 0, false},         {"chips", 0, false},
    {"backpack", 0, true},       {"duffelbag", 0, true},      {"plastic_bag", 0, true},
    {"jar_glass_sealed", 0, true}, {"pot", 0, true},          {"toolbox", 0, true},
    {"bottle_plastic", 0, true}, {"wallet", 0, true},
};

const char* const flavours[] = {"", "", "", "rotten", "fresh", "dusty", "wet", "burnt"};

const char* const vehicle_parts[] = {
    "frame_vertical", "frame_horizontal", "frame_cross", "seat",         "board_vertical", "door",
    "windshield",     "wheel",            "engine_v6",   "tank_medium",  "battery_car",    "headlight",
    "trunk",          "box",              "horn_car",    "roof",         "muffler",        "controls",
};
const char* const vehicles[] = {"car", "pickup", "suv", "motorcycle", "schoolbus", "humvee", "cube_van"};

}  // namespace

void put_item_list(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, int depth, int count) {
    s += '[';
    // Each list has its own Comma, so a list nested inside an item does not disturb the separators
    // of the outer one.
    Comma comma(s);
    for (int i = 0; i < count; ++i) {
        comma();
        put_item(s, r, ids, turn, depth);
    }
    s += ']';
}

void put_item(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, int depth, std::int64_t mission,
              const char* type) {
    // A kind is drawn even when type overrides it. Its charges and contents are then left out, so
    // they cannot end up on a mission_package.
    const ItemKind& kind = items[static_cast<std::size_t>(r.range(0, std::size(items) - 1))];
    // The object stays open until the end of the function. These three keys are written for every
    // item, which lets each optional key below start with its own comma. The uid is taken before
    // any contents are written, so a container has a lower uid than what it holds.
    put(s, R"({{"typeid":"{}","uid":{},"bday":{})", type ? type : kind.id, ids.item++, turn - r.range(0, 900000));
    if (kind.charges > 0 && type == nullptr) put(s, R"(,"charges":{})", r.range(1, kind.charges));
    if (r.chance(20)) put(s, R"(,"damaged":{})", r.range(-1000, 4000));
    if (r.chance(10)) put(s, R"(,"item_vars":{{"magazine_converted":"1","spawn_location_omt":"{}"}})", r.range(0, 99999));
    if (r.chance(8)) put(s, R"(,"owner":"free_merchants")");
    if (const char* flavour = r.pick(flavours); *flavour) put(s, R"(,"item_tags":["{}"])", flavour);
    if (mission >= 0) put(s, R"(,"mission_id":{})", mission);
    // Containers at depth 0 and 1 get contents, one at depth 2 does not: a backpack may hold a
    // wallet that holds a jar, and there it stops.
    if (kind.container && depth < 2 && type == nullptr) {
        s += R"(,"contents":{"contents":[{"pocket_type":2,"contents":)";
        put_item_list(s, r, ids, turn, depth + 1, static_cast<int>(r.range(0, 6)));
        s += R"(,"_sealed":false,"allowed":true,"no_rigid":[]}]})";
    }
    s += '}';
}

void put_vehicle(std::string& s, Rng& r, IdCounters& ids, std::int64_t turn, std::int64_t mission_item) {
    const char* type = r.pick(vehicles);
    put(s,
        R"({{"type":"{}","posx":{},"posy":{},"om_id":{},"faceDir":{},"moveDir":0,"turn_dir":0,"velocity":0,)"
        R"("cruise_velocity":0,"last_update":{},"name":"{}","owner":"","uid":{},"tracking_on":{},"parts":[)",
        type, r.range(0, 11), r.range(0, 11), r.range(1, 4000), r.range(0, 3) * 90, turn - r.range(0, 90000), type,
        ids.vehicle++, r.chance(20) ? "true" : "false");
    const int parts = static_cast<int>(r.range(8, 40));
    Comma comma(s);
    for (int i = 0; i < parts; ++i) {
        comma();
        // With a mission item the last part is forced to be a trunk, so there is a place for the
        // item whatever the other parts are. With 8 parts that is index 7.
        const char* part = i == parts - 1 && mission_item >= 0 ? "trunk" : r.pick(vehicle_parts);
        put(s, R"({{"id":"{}","mount_dx":{},"mount_dy":{},"hp":{},"base":{{"typeid":"{}","uid":{},"bday":{}}})", part,
            r.range(-3, 3), r.range(-2, 2), r.range(1, 400), part, ids.item++, turn - r.range(0, 900000));
        if (std::string_view(part) == "seat") s += R"(,"passenger_id":-1)";
        if (std::string_view(part) == "trunk" || std::string_view(part) == "box") {
            s += R"(,"items":[)";
            Comma inner(s);
            for (int k = static_cast<int>(r.range(0, 5)); k > 0; --k) {
                inner();
                put_item(s, r, ids, turn, 0);
            }
            // inner already knows whether random items were written, so the separator is also
            // right when the trunk is otherwise empty.
            if (i == parts - 1 && mission_item >= 0) {
                inner();
                put_item(s, r, ids, turn, 0, mission_item, "mission_package");
            }
            s += ']';
        }
        s += '}';
    }
    s += R"(],"tags":[],"labels":[],"zones":[],"other_tow_point":[0,0,0]})";
}

}  // namespace corvane::bench::gen
