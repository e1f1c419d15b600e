#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane {
namespace {

TEST(ParallelFor, RunsEveryTaskOnceAndRethrowsTheLowestFailure) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
        std::vector<std::atomic<int>> runs(count);
        parallel_for(count, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << count << " " << i;
    }

    // Failures of later tasks finish first; every task still runs, and the
    // one reported is the failure a loop from 0 up would have met.
    std::vector<std::atomic<int>> runs(500);
    try {
        parallel_for(runs.size(), [&](std::size_t i) {
            ++runs[i];
            if (i == 400) throw std::runtime_error("other kind");
            if (i % 100 == 37) fail("task " + std::to_string(i));
        });
        ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_text(), "task 37");
    }
    for (const auto& r : runs) EXPECT_EQ(r, 1);

    EXPECT_NO_THROW(rethrow_first({nullptr, nullptr}));
    EXPECT_GE(worker_count(), 1u);
}

TEST(ParallelMap, GivesResultsInIndexOrderAndTheLowestFailure) {
    const std::vector<std::size_t> squares = parallel_map(300, [](std::size_t i) { return i * i; });
    ASSERT_EQ(squares.size(), 300u);
    for (std::size_t i = 0; i < squares.size(); ++i) EXPECT_EQ(squares[i], i * i);

    std::vector<std::atomic<int>> runs(200);
    try {
        parallel_map(runs.size(), [&](std::size_t i) -> int {
            ++runs[i];
            if (i == 150) fail("task 150");
            if (i == 60) throw std::runtime_error("task 60");
            return 0;
        });
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 60");
    }
    for (const auto& r : runs) EXPECT_EQ(r, 1);

    // Each in its place.
    const std::vector<Outcome<int>> outcomes = parallel_outcomes(4, [](std::size_t i) {
        if (i % 2 == 1) fail("odd " + std::to_string(i));
        return static_cast<int>(i);
    });
    EXPECT_EQ(outcomes[2].get(), 2);
    EXPECT_FALSE(outcomes[3].ok());
    try {
        rethrow_first(outcomes);
        ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_text(), "odd 1");
    }
}

// Calls made from inside tasks, on every worker at once and deeper than
// there are threads, finish (the waiting threads run their own tasks) and
// start no threads of their own.
TEST(ParallelMap, NestedCallsRunOnThePoolsThreads) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    auto note = [&] {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    };
    const std::size_t outer = 3 * worker_count();
    const std::vector<std::size_t> sums = parallel_map(outer, [&](std::size_t i) {
        note();
        const std::vector<std::size_t> inner = parallel_map(5, [&](std::size_t j) {
            note();
            const std::vector<std::size_t> innermost = parallel_map(3, [&](std::size_t k) {
                note();
                return k;
            });
            return i + j + innermost[2];
        });
        std::size_t sum = 0;
        for (std::size_t v : inner) sum += v;
        return sum;
    });
    for (std::size_t i = 0; i < outer; ++i) EXPECT_EQ(sums[i], 5 * i + 10 + 10);
    // The pool's workers and this thread.
    EXPECT_LE(threads.size(), worker_count());
}

// Many short calls in a row, each task parsing into its thread's scratch
// arena. Where each call started and ended threads, the Windows build freed
// a thread's storage before the arena kept in it was destroyed: the heap
// corrupted at a thread's end (under Wine's heap checking, a crash).
TEST(ParallelFor, ManyShortCallsUsingTheScratchArena) {
    const std::string text = R"({"a":[1,2,3],"b":{"c":"d"},"e":1.5})";
    for (int round = 0; round < 300; ++round) {
        const std::vector<std::string> texts = parallel_map(2 * worker_count(), [&](std::size_t) {
            return with_scratch_arena([&](JsonArena& arena) { return to_compact(parse_json(text, arena)); });
        });
        for (const std::string& t : texts) ASSERT_EQ(t, text) << round;
    }
    // On a thread that is no worker of the pool, one after the other.
    std::thread([&] {
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(with_scratch_arena([&](JsonArena& arena) { return to_compact(parse_json(text, arena)); }),
                      text);
        }
    }).join();
}

TEST(ReadAhead, UsesEveryPieceInOrderAndStopsAtTheFirstFailure) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{50}, std::size_t{2000}}) {
        std::vector<std::size_t> used;
        read_ahead(
            count, 2 * worker_count(), [](std::size_t i) { return std::to_string(i); },
            [&](std::size_t i, std::string piece) {
                EXPECT_EQ(piece, std::to_string(i));
                used.push_back(i);
            });
        ASSERT_EQ(used.size(), count);
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(used[i], i);
    }

    // A failed read is met in its turn; nothing after it is used.
    struct Case {
        std::size_t failing_read, failing_use;
        std::string error;
        std::size_t used;
    };
    for (const Case& c : {Case{300, 1000, "read 300", 300}, Case{1000, 42, "use 42", 42},
                          Case{0, 1000, "read 0", 0}, Case{999, 1000, "read 999", 999}}) {
        std::size_t used = 0;
        std::atomic<std::size_t> beyond{0};
        try {
            read_ahead(
                1000, 8,
                [&](std::size_t i) {
                    if (i == c.failing_read) fail("read " + std::to_string(i));
                    if (i > c.failing_read + 8 && i > c.failing_use + 8) ++beyond;
                    return std::string();
                },
                [&](std::size_t i, std::string) {
                    if (i == c.failing_use) fail("use " + std::to_string(i));
                    ++used;
                });
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_EQ(e.full_text(), c.error);
        }
        EXPECT_EQ(used, c.used) << c.error;
        // Reads stay within their window of the piece in use.
        EXPECT_EQ(beyond, 0u) << c.error;
    }
}

}  // namespace
}  // namespace corvane
