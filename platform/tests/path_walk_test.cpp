#include "platform/path_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "testkit/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// root/dir holds a file and links of every kind; root/out lies beside it.
class PathWalkTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "dir");
        fs::create_directories(root / "out");
        std::ofstream(root / "dir/file.txt") << "x";
        fs::create_directory_symlink("../out", root / "dir/up");
        fs::create_directory_symlink(root / "out", root / "dir/abs");
        fs::create_symlink("up", root / "dir/chain");
        fs::create_symlink(root / "out/gone/new.txt", root / "dir/dangling");
        fs::create_symlink("loop", root / "dir/loop");
    }

    // A chain of `links` links in root/dir, l0 -> l1 -> ... -> out.
    void make_chain(int links) const {
        for (int i = 0; i < links; ++i) {
            const std::string next = i + 1 == links ? "../out" : "l" + std::to_string(i + 1);
            fs::create_symlink(next, root / "dir" / ("l" + std::to_string(i)));
        }
    }

    std::string at(std::string_view relative) const { return (root / relative).string(); }

    testkit::TempDir temp;
    fs::path root = fs::canonical(temp.path());
};

TEST_F(PathWalkTest, LandsWhereTheKernelWouldAfterMakingMissingDirectories) {
    const std::string dir = at("dir");
    const struct {
        std::string path;
        std::string base;
        std::string expected;
    } cases[] = {
        {"dir/file.txt", root, at("dir/file.txt")},
        // A ".." after a missing directory returns to the resolved parent, and what
        // follows is looked up on disk again.
        {"dir/new/../up/x", root, at("out/x")},
        {"dir/new/deeper/../../abs/x", root, at("out/x")},
        {at("dir/new/../up/x"), "/elsewhere", at("out/x")},
        {"chain/a/b", dir, at("out/a/b")},
        {"dangling", dir, at("out/gone/new.txt")},
        {"new/../dangling", dir, at("out/gone/new.txt")},
        // ".." after a link goes to the parent of its target.
        {"up/../dir/./file.txt", dir, at("dir/file.txt")},
        // A link that leads to itself stays a name: the system refuses to follow it.
        {"loop/x", dir, at("dir/loop/x")},
        {"dir//new/", root, at("dir/new")},
        {"file.txt/x/../y", dir, at("dir/file.txt/y")},
        {"x/../../y", "/nonexistent-walk-root/a", "/nonexistent-walk-root/y"},
        {"../../../../../../../../../../../../..", dir, "/"},
        {"../dir/missing/../../out", dir, at("out")},
        {std::string("new\0/../up", 10), dir, at("out")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(walk_path(c.path, c.base), c.expected) << c.path << " in " << c.base;
    }
}

// The kernel refuses more than 40 links in one lookup, but a writer that resolves a
// last name link by link gets further; only a loop stays a name.
TEST_F(PathWalkTest, FollowsChainsLongerThanOneLookupAllowsButNotLoops) {
    make_chain(41);
    struct stat info {};
    EXPECT_EQ(::stat(at("dir/l0/x").c_str(), &info), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(walk_path("l0/x", at("dir")), at("out/x"));
    EXPECT_EQ(walk_path("l0", at("dir")), at("out"));
    // A link inside its own target nests until the kernel's depth of 40.
    fs::create_symlink("nest/b", root / "dir/nest");
    std::string nested = at("dir/nest");
    for (int i = 0; i < 40; ++i) nested += "/b";
    EXPECT_EQ(walk_path("nest", at("dir")), nested);
}

// Long paths cost a constant per component: each of these holds over 100,000.
TEST_F(PathWalkTest, LongPathsAreWalkedWhole) {
    std::string down_and_up;
    for (int i = 0; i < 100'000; ++i) down_and_up += "n/";
    for (int i = 0; i < 100'000; ++i) down_and_up += "../";
    EXPECT_EQ(walk_path(down_and_up + "up/x", at("dir")), at("out/x"));

    std::string in_and_out;
    for (int i = 0; i < 50'000; ++i) in_and_out += "../dir/";
    EXPECT_EQ(walk_path(in_and_out + "file.txt", at("dir")), at("dir/file.txt"));

    // Down 600 directories on disk and all the way back up to a link.
    std::string stairs;
    for (int i = 0; i < 600; ++i) stairs += "s/";
    fs::create_directories(root / "dir" / stairs);
    for (int i = 0; i < 600; ++i) stairs += "../";
    EXPECT_EQ(walk_path(stairs + "up/x", at("dir")), at("out/x"));

    std::string deep;
    for (int i = 0; i < 100'000; ++i) deep += "d/";
    EXPECT_EQ(walk_path("new/" + deep + "f", at("dir")), at("dir/new/" + deep + "f"));
}

}  // namespace
}  // namespace platform
