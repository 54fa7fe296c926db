/*
 * Tests OneShot: the first set wins and later ones are refused, wait hands out the value only once
 * and then returns at once with nothing, wait_for times out and leaves the slot usable, and a set
 * from another thread wakes a waiter.
 */
#include "platform/oneshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, FirstValueIsTakenOnceAndLaterOnesAreRefused) {
    OneShot<std::string> slot;
    CancellationToken token;
    EXPECT_TRUE(slot.set("first"));
    EXPECT_FALSE(slot.set("second"));
    EXPECT_EQ(slot.wait(token), "first");
    EXPECT_EQ(slot.wait(token), std::nullopt);  // already taken: does not block
}

TEST(OneShot, WaiterWakesWhenAnotherThreadFillsTheSlot) {
    OneShot<int> slot;
    // The lambda captures slot by copy, yet the waiter still receives 42, so copies of a OneShot
    // must share one slot for this test to pass.
    std::thread filler([slot] { EXPECT_TRUE(slot.set(42)); });
    EXPECT_EQ(slot.wait(CancellationToken()), 42);
    filler.join();
}

TEST(OneShot, WaitForGivesNothingWhenTimeRunsOut) {
    OneShot<int> slot;
    EXPECT_EQ(slot.wait_for(1ms, CancellationToken()), std::nullopt);
    EXPECT_TRUE(slot.set(1));  // the slot is still usable
    EXPECT_EQ(slot.wait_for(1ms, CancellationToken()), 1);
}

}  // namespace
}  // namespace platform
