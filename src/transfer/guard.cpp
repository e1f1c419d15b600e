#include "transfer/guard.h"

#include "core/error.h"
#include "core/text.h"

namespace corvane {

namespace {

// The start of the game's executable names ("cataclysm…" in any case).
constexpr std::string_view game_name_prefix = "cataclysm";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_game_process_name(std::string_view process_name) {
    // Under the full Unicode lower-case mapping the only characters that
    // become one of the prefix's letters are those ASCII letters themselves in
    // either case (the Kelvin sign becomes "k" and U+0130 becomes "i" plus a
    // combining dot, neither of which occurs in the prefix). Comparing the
    // decoded name's leading characters ASCII-case-insensitively is therefore
    // exactly the lower-cased prefix test.
    const std::string name = lossy_utf8(process_name);
    if (name.size() < game_name_prefix.size()) return false;
    for (std::size_t i = 0; i < game_name_prefix.size(); ++i) {
        if (ascii_lower(name[i]) != game_name_prefix[i]) return false;
    }
    return true;
}

void ensure_game_not_running(const std::vector<std::string>& process_names) {
    for (const auto& name : process_names) {
        if (is_game_process_name(name)) fail(std::string(game_running_message));
    }
}

void ensure_game_not_running(const TransferEnv& env) { ensure_game_not_running(env.process_names()); }

}  // namespace corvane
