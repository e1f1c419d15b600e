#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"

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

}  // namespace
}  // namespace corvane
