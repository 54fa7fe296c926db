#include "tools/path_util.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tools::path {
namespace {

TEST(ResolvePathTest, JoinsRelativePathsWithoutNormalising) {
    EXPECT_EQ(resolve_path("src/main.rs", "/work"), "/work/src/main.rs");
    EXPECT_EQ(resolve_path("/etc/hosts", "/work"), "/etc/hosts");
    EXPECT_EQ(resolve_path("../x", "/work"), "/work/../x");
    EXPECT_EQ(resolve_path("~/x", "/work"), "/work/~/x");
}

// Sets or unsets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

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
    ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(kestrune_user_dir("checkpoints"), std::nullopt);
}

}  // namespace
}  // namespace tools::path
