/*
 * Tests Channel. Values from several producers keep each producer's order. close and seal let
 * queued values drain before receiving returns nothing. A blocked receiver ends on close. A fired
 * token wins over a queued value without consuming it. Move-only values pass through. Threads
 * capture the channel by value, so copies share one queue.
 */
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
    constexpr int kProducers = 4;
    constexpr int kValuesEach = 500;
    Channel<std::pair<int, int>> channel;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each producer sends on its own copy, and the main thread receives on the original, so
        // copies share the queue.
        producers.emplace_back([channel, p] {
            for (int i = 0; i < kValuesEach; ++i) EXPECT_TRUE(channel.send({p, i}));
        });
    }
    // next[p] is the index expected next from producer p. Producers may interleave, but each one's
    // values must arrive as 0, 1, 2 and so on.
    std::vector<int> next(kProducers, 0);
    for (int received = 0; received < kProducers * kValuesEach; ++received) {
        std::optional<std::pair<int, int>> value = channel.recv();
        ASSERT_TRUE(value.has_value());
        auto [producer, index] = *value;
        EXPECT_EQ(index, next[producer]++);
    }
    for (std::thread& producer : producers) producer.join();
}

// close() and seal() end the channel alike: what is queued is still received,
// later sends are refused, and then receiving returns nothing.
TEST(Channel, EndingDrainsQueuedValuesAndDropsLaterSends) {
    // Pointers to member functions, so that both ways of ending run the same checks.
    for (auto end : {&Channel<int>::close, &Channel<int>::seal}) {
        Channel<int> channel;
        EXPECT_TRUE(channel.send(1));
        EXPECT_TRUE(channel.send(2));
        (channel.*end)();
        EXPECT_FALSE(channel.send(3));
        EXPECT_EQ(channel.recv(), 1);
        EXPECT_EQ(channel.recv(CancellationToken()), 2);
        EXPECT_EQ(channel.recv(), std::nullopt);
        EXPECT_EQ(channel.recv(), std::nullopt);
    }
}

TEST(Channel, BlockedReceiverEndsWhenTheChannelCloses) {
    Channel<int> channel;
    // The closer may run before or after recv starts to block, and either way recv must return
    // nullopt.
    std::thread closer([channel] { channel.close(); });
    EXPECT_EQ(channel.recv(), std::nullopt);
    closer.join();
}

TEST(Channel, FiredTokenWinsOverAQueuedValue) {
    Channel<int> channel;
    ASSERT_TRUE(channel.send(7));
    CancellationToken token;
    token.cancel();
    // The fired token makes recv return nullopt even though 7 is queued, and 7 is left for the
    // next receive.
    EXPECT_EQ(channel.recv(token), std::nullopt);
    EXPECT_EQ(channel.recv(), 7);  // the value stays queued
}

TEST(Channel, CarriesMoveOnlyValues) {
    Channel<std::unique_ptr<int>> channel;
    ASSERT_TRUE(channel.send(std::make_unique<int>(5)));
    std::optional<std::unique_ptr<int>> value = channel.recv();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(**value, 5);
}

}  // namespace
}  // namespace platform
