#include "storage/decode_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(DecodeBudget, ALoneHolderNeverWaits) {
    DecodeBudget budget(100);
    DecodeReservation r(budget);
    r.grow(60);
    r.grow(90);  // beyond the limit: nobody else could give anything back
    EXPECT_EQ(budget.in_use(), 150u);
    r.resize(10);
    EXPECT_EQ(budget.in_use(), 10u);
    r.release();
    EXPECT_EQ(budget.in_use(), 0u);
    EXPECT_EQ(budget.peak(), 150u);
}

TEST(DecodeBudget, ANewHolderWaitsUntilBytesComeBack) {
    DecodeBudget budget(100);
    DecodeReservation first(budget);
    first.grow(80);
    std::atomic<bool> granted{false};
    std::thread second([&] {
        DecodeReservation r(budget);
        r.grow(40);
        granted = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(granted);
    EXPECT_EQ(budget.in_use(), 80u);
    first.resize(60);  // 60 + 40 fit
    second.join();
    EXPECT_TRUE(granted);
    EXPECT_EQ(budget.peak(), 100u);
}

TEST(DecodeBudget, WhenEveryOtherHolderWaitsOneGoesOn) {
    // Two holders both needing more than is left: the first waits for the
    // second, which goes on beyond the limit instead of waiting for the
    // first; once it gives back, the first goes on. No deadlock either way.
    DecodeBudget budget(100);
    std::atomic<bool> holding{false}, go{false}, grown{false};
    std::thread first([&] {
        DecodeReservation a(budget);
        a.grow(60);
        holding = true;
        while (!go) std::this_thread::yield();
        a.grow(20);
        grown = true;
    });
    while (!holding) std::this_thread::yield();
    DecodeReservation b(budget);
    b.grow(30);
    go = true;
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(grown);  // 60 + 30 + 20 do not fit while b goes on
    b.grow(20);
    b.release();
    first.join();
    EXPECT_TRUE(grown);
    EXPECT_EQ(budget.in_use(), 0u);
    EXPECT_EQ(budget.peak(), 110u);
}

TEST(DecodeBudget, MovedReservationsGiveBackOnce) {
    DecodeBudget budget(100);
    DecodeReservation a(budget);
    a.grow(30);
    DecodeReservation b = std::move(a);
    EXPECT_EQ(a.bytes(), 0u);
    EXPECT_EQ(b.bytes(), 30u);
    DecodeReservation c(budget);
    c.grow(5);
    c = std::move(b);
    EXPECT_EQ(budget.in_use(), 30u);
    c.release();
    EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace corvane
