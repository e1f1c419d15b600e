#pragma once
// Shape checks on the activity data of a world's characters: a world whose
// players or NPCs carry activity members of the wrong shape must not be
// handed back to the game.
#include "core/json.h"
#include "storage/world_storage.h"

namespace corvane {

// Checks the player of every character save ("sav" files, in any folder) and
// every NPC of every overmap file of the world, in file-list order. Only
// reads. The first failure is thrown, wrapped in "{} 玩家格式错误" or
// "{} NPC {} 格式错误" naming the file (and the NPC's "name" as JSON text).
void check_character_activities(const WorldStorage& world);

// Checks one player or NPC object: the activity members must be objects with
// a string "type", and the path and list members must be arrays.
void check_character_activity(const Json& character);

}  // namespace corvane
