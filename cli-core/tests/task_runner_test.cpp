/*
 * Checks that TaskRunner starts every spawned task at once rather than queuing them. It also
 * checks that wait_idle_until returns false while tasks block and true once they end, and that
 * spawns after an idle point still run together.
 */
#include "cli-core/task_runner.h"

#include <gtest/gtest.h>

#include "platform/cancellation_token.h"

namespace cli_core {
namespace {

using namespace std::chrono_literals;

TEST(TaskRunner, RunsEveryTaskAtOnceAndWaitsForThem) {
    TaskRunner runner;
    platform::CancellationToken gate;
    for (int round = 0; round < 2; ++round) {  // the second round reuses idle threads
        // Each task holds its own copy of gate, so one cancel releases all three. The reassignment
        // below gives round two a fresh, uncancelled token.
        for (int i = 0; i < 3; ++i) runner.spawn([gate] { gate.wait(); });
        EXPECT_EQ(runner.running(), 3u);
        EXPECT_FALSE(runner.wait_idle_until(std::chrono::steady_clock::now() + 10ms));
        if (round == 0) {
            gate.cancel();
            EXPECT_TRUE(runner.wait_idle_until(std::chrono::steady_clock::now() + 10s));
            gate = platform::CancellationToken();
        }
    }
    gate.cancel();
    EXPECT_TRUE(runner.wait_idle_until(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(runner.running(), 0u);
}

}  // namespace
}  // namespace cli_core
