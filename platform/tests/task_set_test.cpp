/*
 * Tests TaskSet, which runs each spawned callable on a worker thread and passes it a
 * CancellationToken, either a fresh one or the caller's. A finished task stays counted in size()
 * until it is collected. wait_all waits up to a deadline, cancel_all and destruction cancel the
 * tokens, and abandon cancels without waiting. Latches force the interleavings under test: tasks
 * running at once, a thread reused after its task ends, and a stream of short tasks racing with
 * threads going idle.
 */
#include "platform/task_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// A deadline far enough off that only a hang would reach it.
std::chrono::steady_clock::time_point far_deadline() { return deadline_after(60s); }

TEST(TaskSet, FinishedTasksCountUntilCollected) {
    TaskSet tasks;
    std::latch both_spawned(1);  // spawning collects tasks that finished before it
    std::latch ran(2);
    ASSERT_TRUE(tasks.spawn([&](const CancellationToken&) {
        both_spawned.wait();
        ran.count_down();
    }));
    ASSERT_TRUE(tasks.spawn([&](const CancellationToken&) {
        both_spawned.wait();
        ran.count_down();
        // The exception does not reach the test; the task is counted and collected like one that
        // returned.
        throw std::runtime_error("a failing task ends like any other");
    }));
    both_spawned.count_down();
    ran.wait();
    EXPECT_EQ(tasks.size(), 2u);  // finished or finishing, not collected
    EXPECT_TRUE(tasks.wait_all(far_deadline()));
    EXPECT_EQ(tasks.size(), 0u);
    // wait_all has already collected both tasks, so nothing is left to collect.
    EXPECT_EQ(tasks.collect_finished(), 0u);
}

TEST(TaskSet, WaitAllStopsAtTheDeadlineAndCancelAllEndsTheTasks) {
    TaskSet tasks;
    CancellationToken own;
    std::atomic<int> saw_cancel{0};
    auto until_cancelled = [&](const CancellationToken& cancel) {
        cancel.wait();
        ++saw_cancel;
    };
    ASSERT_TRUE(tasks.spawn(until_cancelled));
    ASSERT_TRUE(tasks.spawn(own, until_cancelled));

    // Neither task can end before it is cancelled, so the short deadline passes, wait_all returns
    // false and both tasks stay counted.
    EXPECT_FALSE(tasks.wait_all(deadline_after(10ms)));
    EXPECT_EQ(tasks.size(), 2u);

    tasks.cancel_all();
    EXPECT_TRUE(tasks.wait_all(far_deadline()));
    EXPECT_EQ(saw_cancel, 2);
    EXPECT_TRUE(own.is_cancelled());  // the caller's token is the task's token
}

TEST(TaskSet, EachTaskHasItsOwnToken) {
    TaskSet tasks;
    CancellationToken first;
    std::atomic<bool> second_cancelled{true};
    std::latch second_checked(1);
    ASSERT_TRUE(tasks.spawn(first, [](const CancellationToken& cancel) { cancel.wait(); }));
    ASSERT_TRUE(tasks.spawn([&](const CancellationToken& cancel) {
        // wait_for(0s) reports the token's state without waiting. Cancelling first must leave this
        // task's token unset.
        second_cancelled = cancel.wait_for(0s);
        second_checked.count_down();
    }));
    first.cancel();
    second_checked.wait();
    EXPECT_FALSE(second_cancelled);
    EXPECT_TRUE(tasks.wait_all(far_deadline()));
}

TEST(TaskSet, DestructionCancelsAndJoinsEveryTask) {
    std::atomic<int> task_result{0};
    {
        TaskSet tasks;
        auto owned = std::make_unique<int>(7);  // tasks may own move-only values
        ASSERT_TRUE(tasks.spawn([&, owned = std::move(owned)](const CancellationToken& cancel) {
            cancel.wait();
            // This line runs only after the set's destructor cancels the token, and task_result is
            // 7 once the block ends, so the destructor waits for the task.
            task_result = *owned;
        }));
    }
    EXPECT_EQ(task_result, 7);
}

TEST(TaskSet, RunsEveryTaskAtOnce) {
    TaskSet tasks;
    constexpr int kTasks = 8;
    std::latch all_running(kTasks);  // none ends before every one has started
    for (int i = 0; i < kTasks; ++i) {
        // arrive_and_wait holds each task until all eight have arrived, so a set running fewer at
        // once would never finish and wait_all would time out.
        ASSERT_TRUE(tasks.spawn([&](const CancellationToken&) { all_running.arrive_and_wait(); }));
    }
    EXPECT_TRUE(tasks.wait_all(far_deadline()));
}

TEST(TaskSet, ATaskRunsOnTheThreadOfOneThatEnded) {
    TaskSet tasks;
    // The counter is per thread, so seeing 1, 2, 3 means all three tasks ran on one thread. seen
    // needs no lock because wait_all ends each task before the next spawn.
    thread_local int tasks_run_here = 0;
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(tasks.spawn([&](const CancellationToken&) { seen.push_back(++tasks_run_here); }));
        ASSERT_TRUE(tasks.wait_all(far_deadline()));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

// Short tasks spawned back to back land on threads that are awake, asleep or just
// going to sleep: every one of them still runs, and none runs twice.
TEST(TaskSet, AStreamOfShortTasksRunsEachOnce) {
    TaskSet tasks;
    constexpr int kTasks = 20000;
    // Each slot is atomic, so a task that ran twice shows up as 2 rather than as a lost update.
    std::vector<std::atomic<int>> runs(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(tasks.spawn([&runs, i](const CancellationToken&) { ++runs[i]; }));
        if (i % 1000 == 0) std::this_thread::sleep_for(1ms);  // lets idle threads fall asleep
    }
    ASSERT_TRUE(tasks.wait_all(far_deadline()));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

TEST(TaskSet, AnAbandonedSetDoesNotWaitForATaskThatIgnoresItsToken) {
    CancellationToken cancel;
    std::latch release(1);
    std::latch ended(1);
    {
        TaskSet tasks;
        ASSERT_TRUE(tasks.spawn(cancel, [&](const CancellationToken&) {
            release.wait();
            ended.count_down();
        }));
        // abandon cancels the task's token, and the set's destructor at the end of this block
        // returns while the task is still blocked on release.
        tasks.abandon();
        EXPECT_TRUE(cancel.is_cancelled());
    }
    release.count_down();  // the task outlived its set and still ends cleanly
    ended.wait();
}

}  // namespace
}  // namespace platform
