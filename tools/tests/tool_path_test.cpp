/*
 * Checks that resolve_path only joins relative paths onto a base, and that kestrune_user_dir takes
 * HOME, then USERPROFILE, then gives nullopt. ScopedEnv restores every variable it touches when it
 * goes out of scope.
 */
#include <gtest/gtest.h>

#include "tools/path_util.h"
#include "tools/tests/scoped_env.h"

namespace tools::path {
namespace {

TEST(ResolvePathTest, JoinsRelativePathsWithoutNormalising) {
    EXPECT_EQ(resolve_path("src/main.rs", "/work"), "/work/src/main.rs");
    EXPECT_EQ(resolve_path("/etc/hosts", "/work"), "/etc/hosts");
    // Neither .. nor ~ is resolved; both are kept literally.
    EXPECT_EQ(resolve_path("../x", "/work"), "/work/../x");
    EXPECT_EQ(resolve_path("~/x", "/work"), "/work/~/x");
}

TEST(KestruneUserDirTest, JoinsHomeDotDirectoryAndSubPath) {
    ScopedEnv home("HOME", "/Users/a");
    EXPECT_EQ(kestrune_user_dir("checkpoints"), "/Users/a/.kestrune/checkpoints");
}

TEST(KestruneUserDirTest, FallsBackToUserProfileAndIsNoneWithoutEither) {
    ScopedEnv home("HOME", std::nullopt);
    {
        ScopedEnv profile("USERPROFILE", "/p");
        EXPECT_EQ(kestrune_user_dir("x"), "/p/.kestrune/x");
    }
    // Both variables must be unset for the nullopt case; the destructors run in reverse order and
    // restore them.
    ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(kestrune_user_dir("checkpoints"), std::nullopt);
}

}  // namespace
}  // namespace tools::path
