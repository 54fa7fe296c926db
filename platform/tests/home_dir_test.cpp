#include "platform/home_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testkit/temp_home.h"

namespace platform {
namespace {

TEST(HomeDir, PrefersHome) {
    testkit::TempHome home;
    EXPECT_EQ(home_dir(), home.path());
    EXPECT_EQ(home_kestrune_dir(), home.path() / ".kestrune");
}

TEST(HomeDir, EmptyOrUnsetHomeFallsBackToThePasswordDatabase) {
    testkit::TempHome home;  // restores HOME afterwards
    unsetenv("HOME");
    const auto from_database = home_dir();
    setenv("HOME", "", 1);
    EXPECT_EQ(home_dir(), from_database);
    // Whatever the database says, the answer is never a relative path.
    const auto dot_dir = home_kestrune_dir();
    EXPECT_TRUE(dot_dir.is_absolute()) << dot_dir;
    EXPECT_EQ(dot_dir.filename(), ".kestrune");
}

}  // namespace
}  // namespace platform
