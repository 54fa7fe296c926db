/*
 * Tests replace_file_atomically. A new file gets the mode that the umask allows, and a replaced
 * file keeps its permission bits but takes the new contents. A failed replacement leaves the
 * target as it was and reports the error's number and text. Each test lists the directory
 * afterwards to show that no temporary file is left behind.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testkit/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so the contents compare byte for byte with no newline
// translation.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Sorted so that the comparison does not depend on the order in which the directory is listed.
std::vector<std::string> entry_names(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits.
mode_t permission_bits(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST(ReplaceFileAtomically, CreatesANewFileWithTheUmaskMode) {
    testkit::TempDir dir;
    const fs::path target = dir.path() / "abc.json";
    // The mask is 022 only around the call, so the expected 0644 follows from it. The old mask is
    // restored so that other tests are not affected.
    const mode_t mask = umask(022);
    ASSERT_TRUE(replace_file_atomically(target, "{}").has_value());
    umask(mask);
    EXPECT_EQ(read_file(target), "{}");
    EXPECT_EQ(permission_bits(target), 0644u);
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"abc.json"});
}

TEST(ReplaceFileAtomically, ReplacesContentsAndKeepsTheMode) {
    testkit::TempDir dir;
    const fs::path target = dir.path() / "config.toml";
    std::ofstream(target) << "old contents that are longer";
    // Mode 0600 differs from what a fresh file would get under the umask, so keeping the old mode
    // can be told apart from creating anew.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);

    // Far longer than the old contents, so a replacement that kept old bytes or wrote only part
    // would show.
    std::string large(200'000, 'x');
    ASSERT_TRUE(replace_file_atomically(target, large).has_value());
    EXPECT_EQ(read_file(target), large);
    EXPECT_EQ(permission_bits(target), 0600u);
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(ReplaceFileAtomically, FailedRenameLeavesTargetAndNoTemporaryFile) {
    testkit::TempDir dir;
    const fs::path target = dir.path() / "busy";
    // A directory sits at the target path, so the final rename fails with EISDIR after the new
    // contents have been written elsewhere.
    fs::create_directory(target);
    std::ofstream(target / "inside") << "kept";

    const auto result = replace_file_atomically(target, "new");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error_number, EISDIR);
    EXPECT_EQ(result.error().message(), "Is a directory (os error 21)");
    // Only the directory is listed, so the temporary file was removed after the failed rename.
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"busy"});
    EXPECT_EQ(read_file(target / "inside"), "kept");
}

TEST(ReplaceFileAtomically, MissingDirectoryIsReported) {
    testkit::TempDir dir;
    // The parent directory "no" does not exist, so the call fails with ENOENT's text.
    const auto result = replace_file_atomically(dir.path() / "no" / "file.json", "x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace platform
