/*
 * Checks that TempHome points HOME at a fresh directory while it lives and hides USERPROFILE, and
 * that leaving its scope gives both variables back and deletes the directory. Also checks that
 * environment_with_home builds an environment list with exactly one HOME entry, the added
 * overrides, no entry for a variable overridden with nullopt or for USERPROFILE, and inherited
 * variables such as PATH.
 */
#include "testkit/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace testkit {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

// Returns none for an unset variable, so an unset variable and an empty one compare differently.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TempHome, PointsHomeAtTheDirectoryAndRestoresTheEnvironment) {
    const std::optional<std::string> home_before = env("HOME");
    // Set beforehand so the test can see TempHome clear it and then put this exact value back.
    setenv("USERPROFILE", "C:\\Users\\someone", 1);
    std::filesystem::path dir;
    {
        TempHome home;
        // Kept outside the scope so the directory can still be checked after TempHome is
        // destroyed.
        dir = home.path();
        EXPECT_EQ(env("HOME"), dir.string());
        EXPECT_EQ(env("USERPROFILE"), std::nullopt);
        EXPECT_TRUE(std::filesystem::is_directory(dir));
    }
    EXPECT_EQ(env("HOME"), home_before);
    EXPECT_EQ(env("USERPROFILE"), "C:\\Users\\someone");
    EXPECT_FALSE(std::filesystem::exists(dir));
    // Clears the variable this test set, so later tests do not inherit it.
    unsetenv("USERPROFILE");
}

TEST(EnvironmentWithHome, ReplacesHomeAndAppliesOverrides) {
    setenv("USERPROFILE", "C:\\Users\\someone", 1);
    setenv("KESTRUNE_TEST_DROP", "x", 1);
    const std::vector<std::string> environment = environment_with_home(
        "/tmp/home", {{"KESTRUNE_TEST_EXTRA", "1"}, {"KESTRUNE_TEST_DROP", std::nullopt}});
    // The list is already built, so clearing the variables here does not change what is checked
    // below.
    unsetenv("USERPROFILE");
    unsetenv("KESTRUNE_TEST_DROP");

    // Exactly one HOME entry: the replacement must not leave the inherited HOME beside it.
    EXPECT_EQ(std::ranges::count_if(environment,
                                    [](const std::string& e) { return e.starts_with("HOME="); }),
              1);
    EXPECT_THAT(environment, Contains("HOME=/tmp/home"));
    EXPECT_THAT(environment, Contains("KESTRUNE_TEST_EXTRA=1"));
    EXPECT_THAT(environment, Not(Contains(StartsWith("USERPROFILE="))));
    EXPECT_THAT(environment, Not(Contains(StartsWith("KESTRUNE_TEST_DROP="))));
    EXPECT_THAT(environment, Contains(StartsWith("PATH=")));
}

}  // namespace
}  // namespace testkit
