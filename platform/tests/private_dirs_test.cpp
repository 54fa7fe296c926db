/*
 * Tests create_private_directories: each level it creates gets mode 0700 even under a permissive
 * umask, an existing directory or a link to one is accepted and keeps its mode, and a regular file
 * or dangling link at or above the name fails with ENOTDIR. The empty path counts as success.
 */
#include "platform/private_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "testkit/special_files.h"
#include "testkit/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Keeps the permission, setuid, setgid and sticky bits, dropping the file type; a failed stat is
// reported and yields 0.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(CreatePrivateDirectories, MakesEveryMissingLevelPrivate) {
    testkit::TempDir temp;
    // Under umask 022 a directory made with mode 0777 would get 0755, so 0700 on each level shows
    // that the function set it. The old umask is restored at once so other tests keep it.
    const mode_t previous = ::umask(022);
    const auto made = create_private_directories(temp.path() / "a" / "b" / "c");
    ::umask(previous);
    ASSERT_TRUE(made.has_value());
    for (const fs::path& level : {temp.path() / "a", temp.path() / "a" / "b", temp.path() / "a" / "b" / "c"}) {
        EXPECT_EQ(mode_of(level), 0700) << level;
    }
}

TEST(CreatePrivateDirectories, WhatStandsAtTheNameDecides) {
    struct Case {
        const char* name;
        const char* path;  // below a fresh temporary directory
        // Builds whatever is to stand at the name before the call.
        void (*prepare)(const fs::path& at);
        int error;  // 0: success
    };
    const Case cases[] = {
        {"a directory", "dir", [](const fs::path& at) { fs::create_directory(at); }, 0},
        {"a link to a directory", "dir",
         [](const fs::path& at) {
             fs::create_directory(at.string() + ".real");
             // The real directory lies beside the link, under the same temporary directory.
             fs::create_directory_symlink(at.string() + ".real", at);
         },
         0},
        {"a regular file", "dir", [](const fs::path& at) { std::ofstream(at) << "x"; }, ENOTDIR},
        {"a dangling link", "dir",
         [](const fs::path& at) { testkit::make_special_file(at, testkit::SpecialFile::dangling_link); },
         ENOTDIR},
        {"a regular file above it", "file/dir",
         [](const fs::path& at) { std::ofstream(at.parent_path()) << "x"; }, ENOTDIR},
    };
    for (const Case& c : cases) {
        // A fresh temporary directory per case, so no case sees another's files.
        testkit::TempDir temp;
        const fs::path at = temp.path() / c.path;
        c.prepare(at);
        const auto made = create_private_directories(at);
        if (c.error == 0) {
            EXPECT_TRUE(made.has_value()) << c.name;
        } else {
            ASSERT_FALSE(made.has_value()) << c.name;
            EXPECT_EQ(made.error(), c.error) << c.name;
        }
    }
}

TEST(CreatePrivateDirectories, AnExistingDirectoryKeepsItsModeAndTheEmptyPathIsHere) {
    testkit::TempDir temp;
    // After the call the directory still has 0755: an existing directory is not tightened.
    fs::permissions(temp.path(), fs::perms(0755));
    EXPECT_TRUE(create_private_directories(temp.path()).has_value());
    EXPECT_EQ(mode_of(temp.path()), 0755);
    EXPECT_TRUE(create_private_directories(fs::path()).has_value());
}

}  // namespace
}  // namespace platform
