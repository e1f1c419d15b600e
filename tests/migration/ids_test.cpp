/*
 * Checks how a migration gives new numbers to copied records: build_id_allocator reads the
 * counters from the target world's master, map_character_id hands out character numbers, and
 * remap_record rewrites one JSON record in place, renumbering it and shifting its positions. The
 * allocator is the shared state: it remembers each old number's replacement, so records run
 * through the same allocator keep pointing at each other. Characters and missions have to be known
 * to it before a record refers to them, which makes the order of calls matter. Most table tests
 * therefore start each row with a fresh allocator.
 */
#include "migration/ids.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "support/json.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

using test_support::j;

// Two overmap tiles east and one north: (48, -24, 0) in map squares.
const Point3 offset{48, -24, 0};

// Source player 1 becomes target player 10; counters from a typical master.
IdAllocator typical_allocator() {
    // The counters lie far apart, so a new number shows which one it came from: 1xx items, 2xx
    // monsters, 3xx vehicles. The stored next_npc_id of 3 is not used as it stands, because
    // numbering must start above target player 10; the first new character gets 11.
    return build_id_allocator(
        j(R"({"next_npc_id":3,"next_item_uid":100,"next_monster_uid":200,"next_vehicle_uid":300})"), 1,
        10);
}

// The record is taken by value and its changes are dropped, while the allocator is the caller's
// own and keeps what the call did to it.
std::string error_text(IdAllocator& allocator, Json record) {
    return test_support::error_of([&] { remap_record(allocator, record, offset); });
}

TEST(BuildIdAllocator, CountersComeFromTheTargetMaster) {
    struct Case {
        const char* master;
        std::int64_t target_player;
        std::int64_t npc, item, monster, vehicle;
    };
    // The character counter is the larger of the stored one (1 if missing) and the target player's
    // id plus one: 3 with player 10 gives 11, 50 stays 50, and player -5 leaves 1. The other
    // counters are taken as stored, even 0 or -4, and start at 1 when missing. A master that is no
    // object counts as one without counters.
    const std::vector<Case> cases = {
        {R"({"next_npc_id":3})", 10, 11, 1, 1, 1},
        {R"({"next_npc_id":50})", 10, 50, 1, 1, 1},
        {R"({})", 10, 11, 1, 1, 1},
        {R"({"next_monster_uid":0,"next_vehicle_uid":-4})", 0, 1, 1, 0, -4},
        {R"({"next_item_uid":77,"next_vehicle_uid":9223372036854775807})", -5, 1, 77, 1, INT64_MAX},
        {R"([1,2])", 10, 11, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.master);
        const IdAllocator a = build_id_allocator(j(c.master), 4, c.target_player);
        EXPECT_EQ(a.next_npc_id, c.npc);
        EXPECT_EQ(a.next_item_uid, c.item);
        EXPECT_EQ(a.next_monster_uid, c.monster);
        EXPECT_EQ(a.next_vehicle_uid, c.vehicle);
        // The source player is entered from the start, so references to it resolve without using
        // up a number.
        EXPECT_EQ(a.character_ids, (IdMap{{4, c.target_player}}));
        EXPECT_TRUE(a.item_uids.empty() && a.monster_uids.empty() && a.vehicle_uids.empty() &&
                    a.mission_uids.empty());
    }
}

TEST(BuildIdAllocator, RefusesACounterThatIsNoIntegerInRange) {
    struct Case {
        const char* master;
        const char* counter;
    };
    // 18446744073709551615 fits an unsigned 64-bit integer but not a signed one, and 3.0 is
    // refused although its value is whole. In the last row the valid next_item_uid does not hide
    // the bad counter, and the message has to name the bad one.
    const std::vector<Case> cases = {
        {R"({"next_vehicle_uid":1000000000000000000000000000000})", "next_vehicle_uid"},
        {R"({"next_npc_id":18446744073709551615})", "next_npc_id"},
        {R"({"next_item_uid":2.5})", "next_item_uid"},
        {R"({"next_monster_uid":3.0})", "next_monster_uid"},
        {R"({"next_npc_id":"9","next_item_uid":77})", "next_npc_id"},
        {R"({"next_item_uid":1,"next_vehicle_uid":[2]})", "next_vehicle_uid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.master);
        EXPECT_EQ(test_support::error_of([&] { build_id_allocator(j(c.master), 4, 10); }),
                  fmt::format("目标世界 master.gsav 的计数器 {} 不是 64 位范围内的整数，无法分配新编号", c.counter));
    }
}

TEST(BuildIdAllocator, RefusesATargetPlayerIdWithoutRoomAbove) {
    // Numbering has to begin at the target player's id plus one, which does not exist for the
    // largest 64-bit value.
    EXPECT_THROW(build_id_allocator(j("{}"), 1, INT64_MAX), Error);
}

TEST(MapCharacterId, HandsOutNumbersInFirstMetOrderAndKeepsThem) {
    IdAllocator a = typical_allocator();
    // 30 is met first and gets 11, 20 gets 12. The second 30 finds its entry and uses no number,
    // so the counter ends at 13.
    map_character_id(a, 30);
    map_character_id(a, 20);
    map_character_id(a, 30);
    map_character_id(a, 1);  // the source player keeps the target player's id
    EXPECT_EQ(a.character_ids, (IdMap{{1, 10}, {20, 12}, {30, 11}}));
    EXPECT_EQ(a.next_npc_id, 13);
}

TEST(RemapRecord, RenumbersEveryRecordOfOneMigrationConsistently) {
    IdAllocator a = typical_allocator();
    // Mission numbers are entered by hand because remap_record does not allot them; a mission
    // missing from this map is refused.
    a.mission_uids = {{4, 40}};

    // An NPC carrying a container with an item inside, which names a mission
    // and the source player.
    Json npc = j(R"({"id":5,"location":[0,0,0],"name":"Ann","player_id":1,
        "inv":[{"typeid":"bag","uid":7,"contents":[{"typeid":"note","uid":8,"mission_id":4}]}]})");
    // A vehicle whose part holds item 7 again and carries NPC 5 as passenger.
    Json vehicle = j(R"({"uid":7,"om_id":3,"tracking_on":true,"parts":[
        {"passenger_id":5,"items":[{"typeid":"bag","uid":7}]}]})");
    // A monster with its own uid 7, carrying an item, heading for a goal.
    Json monster = j(R"({"typeid":"mon_dog","uid":7,"location":[24,24,-1],"goal":[30,30,-1],
        "inv":[{"typeid":"collar","uid":9}]})");

    // The NPC has to go first: it registers character 5 as 11, and the vehicle's passenger_id 5
    // would otherwise be refused as a character that was not migrated. The order also settles the
    // item numbers: 7 becomes 100 and 8 becomes 101 here, and the monster's item 9 gets 102.
    remap_record(a, npc, offset);
    remap_record(a, vehicle, offset);
    remap_record(a, monster, offset);

    EXPECT_EQ(to_compact(npc),
              R"({"id":11,"location":[48,-24,0],"name":"Ann","player_id":10,)"
              R"("inv":[{"typeid":"bag","uid":100,"contents":[{"typeid":"note","uid":101,"mission_id":40}]}]})");
    // Item 7 in the vehicle gets 100 again, as in the NPC's bag. The vehicle's own uid 7 is a
    // different thing and becomes 300. om_id and tracking_on are reset to -1 and false, not
    // renumbered.
    EXPECT_EQ(to_compact(vehicle),
              R"({"uid":300,"om_id":-1,"tracking_on":false,"parts":[)"
              R"({"passenger_id":11,"items":[{"typeid":"bag","uid":100}]}]})");
    // Both positions move by (48, -24): [24,24,-1] to [72,0,-1] and the goal [30,30,-1] to
    // [78,6,-1]. The level stays because the offset's z is 0.
    EXPECT_EQ(to_compact(monster),
              R"({"typeid":"mon_dog","uid":200,"location":[72,0,-1],"goal":[78,6,-1],)"
              R"("inv":[{"typeid":"collar","uid":102}]})");
    // The old number 7 occurs in three maps with three replacements, which works only because
    // items, vehicles and monsters are kept apart.
    EXPECT_EQ(a.item_uids, (IdMap{{7, 100}, {8, 101}, {9, 102}}));
    EXPECT_EQ(a.vehicle_uids, (IdMap{{7, 300}}));
    EXPECT_EQ(a.monster_uids, (IdMap{{7, 200}}));
    EXPECT_EQ(a.character_ids, (IdMap{{1, 10}, {5, 11}}));
    EXPECT_EQ(a.next_item_uid, 103);
    EXPECT_EQ(a.next_npc_id, 12);
}

TEST(RemapRecord, RewritesSingleObjects) {
    struct Case {
        const char* input;
        const char* expected;  // compact text; member order matters
    };
    // goalx and goaly are in overmap tiles, so they move by 48 / 24 = 2 and -24 / 24 = -1, while
    // other positions move in squares. A coordinate of a billion or more in size marks no place
    // and stays. A "goal" moves only beside a location that is a position; with null or no
    // location it is left as it is. References of 0 or -1, and text or floating-point values in
    // place of ids, are kept. An object with "parts" is a vehicle and gains om_id and tracking_on
    // if they were missing.
    const std::vector<Case> cases = {
        // Left alone.
        {R"({"uid":5,"id":"x"})", R"({"uid":5,"id":"x"})"},
        {R"({"id":4})", R"({"id":4})"},
        {R"({"player_id":-1,"character_id":0})", R"({"player_id":-1,"character_id":0})"},
        {R"({"player_id":"7","passenger_id":7.0})", R"({"player_id":"7","passenger_id":7.0})"},
        {R"({"typeid":"x","uid":0})", R"({"typeid":"x","uid":0})"},
        {R"({"typeid":"x","uid":-3})", R"({"typeid":"x","uid":-3})"},
        {R"({"uid":2.0})", R"({"uid":2.0})"},
        {R"({"goalx":1000000000,"goaly":-1000000000})", R"({"goalx":1000000000,"goaly":-1000000000})"},
        {R"({"goalx":-9223372036854775808,"goaly":1.5})", R"({"goalx":-9223372036854775808,"goaly":1.5})"},
        {R"({"goal":[1,2,0],"typeid":"x"})", R"({"goal":[1,2,0],"typeid":"x"})"},
        {R"({"goal":[1,2,0],"location":null})", R"({"goal":[1,2,0],"location":null})"},
        {R"({"location":[2000000000,0,0]})", R"({"location":[2000000000,0,0]})"},
        // Rewritten.
        {R"({"uid":0,"parts":[]})", R"({"uid":0,"parts":[],"tracking_on":false,"om_id":-1})"},
        {R"({"om_id":7,"parts":[],"tracking_on":true})", R"({"om_id":-1,"parts":[],"tracking_on":false})"},
        {R"({"goalx":999999999,"goaly":-999999999})", R"({"goalx":1000000001,"goaly":-1000000000})"},
        {R"({"goal":[1,2,0],"location":[0,0,0],"typeid":"x"})",
         R"({"goal":[49,-22,0],"location":[48,-24,0],"typeid":"x"})"},
        {R"({"player_id":1,"character_id":1,"passenger_id":1})",
         R"({"player_id":10,"character_id":10,"passenger_id":10})"},
        {R"({"guard_pos":[0,0,0],"last_target_pos":null,"monster_at":[1,1,1],"chair_pos":[-1,-1,2]})",
         R"({"guard_pos":[48,-24,0],"last_target_pos":null,"monster_at":[49,-23,1],"chair_pos":[47,-25,2]})"},
        {R"({"last_player_seen_pos":[0,0,0],"pulp_location":[0,0,0],"wander_pos":[0,0,0],)"
         R"("last_magic_target_pos":[0,0,0],"destination_point":[0,0,0],"link_t_abs_pos":[0,0,0]})",
         R"({"last_player_seen_pos":[48,-24,0],"pulp_location":[48,-24,0],"wander_pos":[48,-24,0],)"
         R"("last_magic_target_pos":[48,-24,0],"destination_point":[48,-24,0],"link_t_abs_pos":[48,-24,0]})"},
        // Only the top-level array holds records; each is walked.
        {R"([{"typeid":"a","uid":3},null,[{"typeid":"b","uid":3}]])",
         R"([{"typeid":"a","uid":100},null,[{"typeid":"b","uid":100}]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // A fresh allocator per row, so the first item met gets 100 whatever the rows before it
        // used.
        IdAllocator a = typical_allocator();
        Json record = j(c.input);
        remap_record(a, record, offset);
        // Compared as text and not as values, so a rewritten member has to keep its place and an
        // added one has to come last.
        EXPECT_EQ(to_compact(record), c.expected);
    }
}

TEST(RemapRecord, RefusesWhatItCannotRenumber) {
    struct Case {
        const char* input;
        const char* message;
    };
    // A bare uid gives no hint whether it belongs to an item, monster or vehicle, and is refused
    // at any depth. An object with both id and location is treated as a character, even when the
    // location is null, so its id has to be an integer. References to characters 99, 42 and 7 fail
    // because only player 1 is known to the allocator, and mission 4 fails because its mission map
    // is empty.
    const std::vector<Case> cases = {
        {R"({"uid":5})", "发现无法识别的 UID 对象，拒绝猜测其类型"},
        {R"({"inv":[{"contents":[{"uid":3}]}]})", "发现无法识别的 UID 对象，拒绝猜测其类型"},
        {R"({"location":[1,2,0],"id":"abc"})", "character id"},
        {R"({"location":null,"id":4.0})", "character id"},
        {R"({"player_id":99})", "所选内容引用了未迁移角色 99 (player_id)"},
        {R"({"parts":[{"passenger_id":42}]})", "所选内容引用了未迁移角色 42 (passenger_id)"},
        {R"({"character_id":7})", "所选内容引用了未迁移角色 7 (character_id)"},
        {R"({"location":[1,2]})", "expected 3D coordinate"},
        {R"({"wander_pos":{"x":1}})", "unsupported coordinate encoding"},
        {R"({"mission_id":4})", "复制内容引用了未迁移任务 UID=4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        IdAllocator a = typical_allocator();
        EXPECT_EQ(error_text(a, j(c.input)), c.message);
    }
}

TEST(RemapRecord, RefusesToRunACounterPastItsLargestValue) {
    // One below the largest value. Handing it out moves the counter to INT64_MAX, from where it
    // cannot advance, so the next new item is refused and INT64_MAX itself is not given to a
    // record.
    IdAllocator a = build_id_allocator(j(R"({"next_item_uid":9223372036854775806})"), 1, 10);
    Json item = j(R"({"typeid":"x","uid":1})");
    remap_record(a, item, offset);
    EXPECT_EQ(member(item, "uid"), Json(INT64_MAX - 1));
    EXPECT_EQ(error_text(a, j(R"({"typeid":"x","uid":2})")), "identifier counter overflow");
    // A number already handed out is still found.
    Json again = j(R"({"typeid":"x","uid":1})");
    // The old number is looked up before the counter is touched, so records naming a known item
    // can still be remapped once the counter is used up.
    remap_record(a, again, offset);
    EXPECT_EQ(member(again, "uid"), Json(INT64_MAX - 1));
}

TEST(RequireIntegerField, AcceptsOnlyIntegers) {
    EXPECT_EQ(require_integer_field(j(R"({"id":-7})"), "id"), -7);
    EXPECT_EQ(require_integer_field(j(R"({"id":9223372036854775807})"), "id"), INT64_MAX);
    // A missing field, a document that is no object, a whole number written as 7.0 and
    // 9223372036854775808, one past the signed range, end in the same message, so callers cannot
    // tell these cases apart.
    for (const char* input : {R"({"id":7.0})", R"({"id":"7"})", R"({})", R"([7])", R"(null)",
                              R"({"id":9223372036854775808})"}) {
        SCOPED_TRACE(input);
        try {
            require_integer_field(j(input), "id");
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.full_text(), "missing numeric field id");
        }
    }
}

}  // namespace
}  // namespace corvane
