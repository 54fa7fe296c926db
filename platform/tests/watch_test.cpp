/*
 * Checks Watch. read() returns the value with a version that starts at 0 and that each set()
 * raises by one. wait_change() returns a newer value and version: at once when the given version
 * is already behind, or after a set() from another thread.
 */
#include "platform/watch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace platform {
namespace {

TEST(Watch, ReadGivesTheLatestValueAndItsVersion) {
    Watch<std::string> watch("idle");
    EXPECT_EQ(watch.read().value, "idle");
    EXPECT_EQ(watch.read().version, 0u);
    watch.set("warming");
    watch.set("ready");
    Watch<std::string>::Versioned now = watch.read();
    EXPECT_EQ(now.value, "ready");
    EXPECT_EQ(now.version, 2u);
}

TEST(Watch, WaitChangeReturnsAtOnceForAnOlderVersion) {
    Watch<int> watch(0);
    watch.set(5);
    std::optional<Watch<int>::Versioned> changed = watch.wait_change(0, CancellationToken());
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->value, 5);
    EXPECT_EQ(changed->version, 1u);
}

TEST(Watch, WaiterWakesOnTheNextSet) {
    Watch<int> watch(0);
    // The version is taken before the setter starts, so a set that lands before the wait still
    // counts as a change.
    std::uint64_t seen = watch.read().version;
    std::thread setter([watch] { watch.set(9); });
    std::optional<Watch<int>::Versioned> changed = watch.wait_change(seen, CancellationToken());
    setter.join();
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->value, 9);
}

}  // namespace
}  // namespace platform
