#pragma once
// The check that the game is not running: the pre-check and the transfer
// refuse to touch a world while the game may have it open.
#include <string>
#include <string_view>
#include <vector>

#include "transfer/transfer_env.h"

namespace corvane {

// The refusal's message.
inline constexpr std::string_view game_running_message = "请完全退出游戏后再操作";

// Takes a fresh snapshot of the process names (the system's, or those of
// `env.process_list`) and throws Error(game_running_message) when any of them
// names the game.
void ensure_game_not_running(const TransferEnv& env = {});

// The same test over a given list of raw process names.
void ensure_game_not_running(const std::vector<std::string>& process_names);

// True when `process_name` (raw bytes) is the game's: after lossy UTF-8
// decoding and lower-casing it begins with "cataclysm".
bool is_game_process_name(std::string_view process_name);

}  // namespace corvane
