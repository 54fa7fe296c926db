/*
 * Tests CancellationToken and the waits that take one. Every wait in blocking_waits must wake soon
 * after its token fires and report that it did not complete. Other tests check that copies share
 * one state and that cancelling twice does nothing. Cancellation must reach children but not
 * parents. on_cancel callbacks must run once, at once on a fired token, and never once their
 * registration is gone, and reset must wait for a callback running on another thread.
 */
#include "platform/cancellation_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/channel.h"
#include "platform/oneshot.h"
#include "platform/watch.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A woken wait returns within milliseconds; the bound is generous so that a loaded
// machine running the sanitizer build does not make the test flaky, and far below
// the wait's own timeout so that a wait that missed the cancel fails.
constexpr auto kWakeBound = 500ms;
// Long enough that a timed wait which missed the cancel cannot time out within kWakeBound and pass
// by accident.
constexpr auto kLongTimeout = 60s;

// One kind of wait to run under a token, named so that SCOPED_TRACE shows which one failed.
struct BlockingWait {
    std::string name;
    // Blocks until `cancel` fires; returns what the wait returned, which must say
    // that it did not complete normally.
    std::function<bool(const CancellationToken&)> wait_until_cancelled;
};

// Each lambda blocks on an object it creates itself and that nothing else fills, so only the token
// can end the wait. Each returns true only when the wait completed normally.
std::vector<BlockingWait> blocking_waits() {
    return {
        {"token wait",
         [](const CancellationToken& t) {
             // wait() returns nothing, so returning at all is the only sign of the cancel.
             t.wait();
             return false;
         }},
        {"token wait_for", [](const CancellationToken& t) { return !t.wait_for(kLongTimeout); }},
        {"channel recv",
         [](const CancellationToken& t) { return Channel<int>().recv(t).has_value(); }},
        {"one-shot wait",
         [](const CancellationToken& t) { return OneShot<int>().wait(t).has_value(); }},
        {"one-shot wait_for",
         [](const CancellationToken& t) {
             return OneShot<int>().wait_for(kLongTimeout, t).has_value();
         }},
        {"watch wait_change",
         [](const CancellationToken& t) { return Watch<int>(0).wait_change(0, t).has_value(); }},
        {"child token wait_for",
         [](const CancellationToken& t) { return !t.child().wait_for(kLongTimeout); }},
    };
}

// The latch shows only that the thread started, not that it is already blocked. The test therefore
// also passes only if a cancel that comes before the wait still ends it.
TEST(CancellableWaits, BlockedWaitWakesOnCancel) {
    for (const BlockingWait& blocking : blocking_waits()) {
        SCOPED_TRACE(blocking.name);
        CancellationToken token;
        std::latch started(1);
        std::atomic<bool> completed_normally{true};
        Clock::time_point woke;
        std::thread waiter([&] {
            started.count_down();
            completed_normally = blocking.wait_until_cancelled(token);
            woke = Clock::now();
        });
        started.wait();
        // Taken before cancel(), so the measured delay includes the whole wake-up.
        Clock::time_point cancelled = Clock::now();
        token.cancel();
        waiter.join();
        EXPECT_FALSE(completed_normally);
        EXPECT_LT(woke - cancelled, kWakeBound);
    }
}

TEST(CancellationToken, CopiesShareOneState) {
    CancellationToken token;
    CancellationToken copy = token;
    EXPECT_FALSE(copy.is_cancelled());
    copy.cancel();
    EXPECT_TRUE(token.is_cancelled());
    copy.cancel();  // a second cancel does nothing
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_FALSE(CancellationToken().is_cancelled());
}

TEST(CancellationToken, WaitReturnsAtOnceWhenCancelledAndTimesOutOtherwise) {
    CancellationToken token;
    EXPECT_FALSE(token.wait_for(1ms));
    // A negative timeout on a token that has not fired still gives false.
    EXPECT_FALSE(token.wait_for(-1s));
    token.cancel();
    EXPECT_TRUE(token.wait_for(kLongTimeout));
    // Even the largest duration returns true on a token that has already fired.
    EXPECT_TRUE(token.wait_for(Clock::duration::max()));
    // On a fired token, wait() returns instead of blocking the test.
    token.wait();
}

TEST(CancellationToken, ChildFollowsParentButNotTheOtherWay) {
    CancellationToken parent;
    CancellationToken child = parent.child();
    CancellationToken grandchild = child.child();
    CancellationToken sibling = parent.child();

    // The sibling's cancel must reach neither the parent nor the other child.
    sibling.cancel();
    EXPECT_FALSE(parent.is_cancelled());
    EXPECT_FALSE(child.is_cancelled());

    parent.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(grandchild.is_cancelled());
    EXPECT_TRUE(parent.child().is_cancelled());  // born from a cancelled parent
}

TEST(CancellationToken, ChildrenThatDieLeaveTheParentWorking) {
    CancellationToken parent;
    // A thousand children are cancelled and destroyed, and a child made afterwards must still be
    // reached by the parent's cancel.
    for (int i = 0; i < 1000; ++i) {
        CancellationToken child = parent.child();
        child.cancel();
    }
    CancellationToken survivor = parent.child();
    parent.cancel();
    EXPECT_TRUE(survivor.is_cancelled());
}

TEST(CancelRegistration, CallbackRunsOnceOnCancel) {
    CancellationToken token;
    int runs = 0;
    // Kept in a local for the whole test, because a destroyed registration never runs, as a later
    // test shows.
    CancelRegistration registration = token.on_cancel([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    token.cancel();
    token.cancel();
    // The second cancel must not run the callback again.
    EXPECT_EQ(runs, 1);
}

TEST(CancelRegistration, CallbackRunsAtOnceWhenAlreadyCancelled) {
    CancellationToken token;
    token.cancel();
    int runs = 0;
    // On a token that has already fired, on_cancel runs the callback before it returns.
    CancelRegistration registration = token.on_cancel([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST(CancelRegistration, DestroyedRegistrationNeverRuns) {
    CancellationToken token;
    int runs = 0;
    {
        CancelRegistration registration = token.on_cancel([&] { ++runs; });
        // Moving hands the registration over. At the end of the scope the moved-to object
        // unregisters the callback, and the moved-from one runs nothing.
        CancelRegistration moved = std::move(registration);
    }
    CancelRegistration reset = token.on_cancel([&] { ++runs; });
    // reset unregisters just as destruction does.
    reset.reset();
    token.cancel();
    EXPECT_EQ(runs, 0);
}

// The latches hold the callback inside the cancel on another thread while reset is called. The
// result is read right after reset returns, so true shows that reset waited for the callback to
// end.
TEST(CancelRegistration, ResetWaitsForACallbackRunningOnAnotherThread) {
    CancellationToken token;
    std::latch callback_started(1);
    std::latch release_callback(1);
    std::atomic<bool> callback_done{false};
    CancelRegistration registration = token.on_cancel([&] {
        callback_started.count_down();
        release_callback.wait();
        callback_done = true;
    });
    std::thread canceller([&] { token.cancel(); });
    callback_started.wait();
    std::atomic<bool> done_when_reset_returned{false};
    std::thread resetter([&] {
        registration.reset();
        done_when_reset_returned = callback_done.load();
    });
    release_callback.count_down();
    resetter.join();
    canceller.join();
    EXPECT_TRUE(done_when_reset_returned);
}

// The callback destroys its own registration and the only handle to the child while the parent's
// cancel is running it. The cancel must then finish without using the child's freed state.
TEST(CancelRegistration, CallbackMayDropItsOwnRegistrationAndToken) {
    CancellationToken parent;
    std::optional<CancellationToken> child = parent.child();
    CancelRegistration registration;
    bool ran = false;
    registration = child->on_cancel([&] {
        ran = true;
        registration.reset();
        child.reset();  // the child's state now dies inside the parent's cancel
    });
    parent.cancel();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(child.has_value());
}

}  // namespace
}  // namespace platform
