/*
 * Checks that the guard which refuses work while the game runs decides by process name. Two
 * guard_result overloads turn the guard's outcome into one string, "ok" or the error's full text,
 * so a test can compare both outcomes the same way. The tests go from fixed name lists, through a
 * process list supplied by a TransferEnv, to the system's own list with a real process started
 * under a matching name.
 */
#include "transfer/guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/process.h"
#include "support/seams.h"
#include "support/system.h"
#include "support/world_builder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string guard_result(const std::vector<std::string>& names) {
    try {
        ensure_game_not_running(names);
        return "ok";
    } catch (const Error& e) {
        return e.full_text();
    }
}

// The guard over `env`'s process list; by default the system's own.
std::string guard_result(const TransferEnv& env = {}) {
    try {
        ensure_game_not_running(env);
        return "ok";
    } catch (const Error& e) {
        return e.full_text();
    }
}

TEST(Guard, ProcessNameCases) {
    const std::string refused = "请完全退出游戏后再操作";
    struct Case {
        std::string name;
        bool game;
    };
    const Case cases[] = {
        {"CATACLYSM.EXE", true},
        {"CaTaClYsM-game.exe", true},
        {"cataclysm-game", true},
        {"cataclysm", true},
        {"Cataclysm\xff\xfe.exe", true},   // invalid bytes after the prefix
        {"cataclys.exe", false},           // only eight letters of the prefix
        {"my-cataclysm.exe", false},       // prefix not at the start
        {" cataclysm", false},
        {"\xff" "cataclysm", false},        // U+FFFD in front
        {"\xef\xbc\xa3\xef\xbc\xa1\xef\xbc\xb4\xef\xbc\xa1\xef\xbc\xa3\xef\xbc\xac\xef\xbd\x99"
         "\xef\xbc\xb3\xef\xbc\xad", false},  // full-width letters stay full-width
        {"", false},
        {"bash", false},
    };
    // Each name is tried alone and then between two harmless ones, so a match has to be found in
    // the middle of a list too.
    for (const auto& c : cases) {
        EXPECT_EQ(is_game_process_name(c.name), c.game) << c.name;
        EXPECT_EQ(guard_result({"init", c.name, "sshd"}), c.game ? refused : "ok") << c.name;
    }
    // The spelled-out vector type picks the overload for names; a bare {} could also mean a
    // TransferEnv.
    EXPECT_EQ(guard_result(std::vector<std::string>{}), "ok");
}

TEST(Guard, UsesTheProcessListSeam) {
    EXPECT_EQ(guard_result(test_support::with_processes({"systemd", "Cataclysm-game.exe"})), "请完全退出游戏后再操作");
    const TransferEnv no_game = test_support::with_processes({"systemd"});
    EXPECT_EQ(guard_result(no_game), "ok");
    EXPECT_EQ(guard_result(no_game), "ok");
}

TEST(Guard, SeesARealProcessNamedLikeTheGame) {
    test_support::serve_child(test_support::named_process_role, {});
    ASSERT_EQ(guard_result(), "ok") << "a process named like the game already runs here";
    const auto own = process_names();
    EXPECT_FALSE(own.empty());

    // A harmless program under a name that begins like the game's
    // ("Cataclysm-test.exe" on Windows).
    test_support::TempDir dir;
    std::string while_running;
    {
        // The result is taken inside this scope because the checks after it expect the process to
        // be gone once `game` is destroyed.
        const test_support::NamedProcess game(dir.path(), "Cataclysm-test");
        while_running = guard_result();
    }
    EXPECT_EQ(while_running, "请完全退出游戏后再操作");
    EXPECT_EQ(guard_result(), "ok");
    EXPECT_EQ(guard_result(), "ok");
}

}  // namespace
}  // namespace corvane
