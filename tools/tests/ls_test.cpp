/*
 * Tests the directory-listing tool through the shared file-tool fixture, which supplies a
 * temporary workspace root and the `run` and `result_text` helpers. The tests cover entry order
 * and directory marks, the entry and byte limits with their notices, and error replies. The final
 * test drives `ls::list_stream` directly over an unreadable directory stream.
 */
#include "tools/files/ls.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <memory>

#include "platform/cancellation_token.h"
#include "tools/tests/file_tool_fixture.h"

namespace tools {
namespace {

class LsToolTest : public FileToolTest {
protected:
    // Runs the tool on `input`, records a test failure if the reply is an error, and returns the
    // reply text either way.
    std::string listing(nlohmann::json input) const {
        const auto result = run(tool_, std::move(input));
        EXPECT_FALSE(result.is_error) << result_text(result);
        return result_text(result);
    }

    // The tool is rooted at the fixture's workspace, so relative `path` values resolve under
    // `root()`.
    LsTool tool_{root()};
};

TEST_F(LsToolTest, SortsWithoutRegardToCaseAndMarksDirectories) {
    for (const char* name : {"B", "a", "_x", "README", "readme"}) write_file(name, "");
    std::filesystem::create_directories(root() / ".git");
    std::filesystem::create_directories(root() / "real");
    std::filesystem::create_directory_symlink(root() / "real", root() / "link");
    // Names compare without regard to case, and the ASCII order of '.' and '_' puts them before
    // letters. The tied README and readme come out upper case first. Only the real directory and
    // `.git` get a trailing slash; the symlink to a directory is listed bare.
    EXPECT_EQ(listing(nlohmann::json::object()), ".git/\n_x\na\nB\nlink\nREADME\nreadme\nreal/");
    // A directory with no entries gives this placeholder text, not an empty string.
    EXPECT_EQ(listing({{"path", "real"}}), "(empty directory)");
}

TEST_F(LsToolTest, EntryLimitWithItsNotice) {
    for (const char* name : {"a", "b", "c"}) write_file(name, "");
    // Two of three entries fit, so the notice suggests double the limit: 2 gives limit=4.
    EXPECT_EQ(listing({{"limit", 2}}), "a\nb\n\n[2 entries limit reached. Use limit=4 for more]");
    EXPECT_EQ(listing({{"limit", 3}}), "a\nb\nc");
    // A limit of 0 behaves as 1, so one entry is listed and the notice asks for 2.
    EXPECT_EQ(listing({{"limit", 0}}), "a\n\n[1 entries limit reached. Use limit=2 for more]");
    // A limit given as a string is not taken as a number, and all three entries appear as if no
    // limit was set.
    EXPECT_EQ(listing({{"limit", "1"}}), "a\nb\nc");
}

TEST_F(LsToolTest, ByteBudgetKeepsWholeLinesAndJoinsNotices) {
    for (int i = 0; i < 300; ++i) write_file(fmt::format("{:03}{}", i, std::string(197, 'n')), "");
    const std::string text = listing({{"limit", 260}});
    // 200-byte names: 254 lines and their line feeds fit in 51200 bytes.
    EXPECT_EQ(std::ranges::count(text, '\n'), 253 + 2);
    // With 254 lines shown, the 260-entry limit is not reached by count; the byte budget ends the
    // listing first, and both notices share one bracketed line.
    EXPECT_TRUE(text.ends_with(
        "\n\n[260 entries limit reached. Use limit=520 for more. 50KB limit reached]"));
}

TEST_F(LsToolTest, ErrorsForMissingPathsFilesAndCancellation) {
    write_file("file.txt", "");
    // A path that names a regular file is refused, and the message carries the absolute path under
    // the root.
    EXPECT_EQ(result_text(run(tool_, {{"path", "file.txt"}})),
              fmt::format("Not a directory: {}", (root() / "file.txt").string()));
    EXPECT_EQ(result_text(run(tool_, {{"path", "nope"}})),
              fmt::format("Path not found: {}", (root() / "nope").string()));
    // Not the workspace itself, where the system would end the name at the NUL.
    const std::string with_nul("\0x", 2);
    // The embedded NUL makes the name differ from the workspace, so lookup fails and the echoed
    // path keeps the NUL byte.
    EXPECT_EQ(result_text(run(tool_, {{"path", root().string() + with_nul}})),
              fmt::format("Path not found: {}", root().string() + with_nul));

    platform::CancellationToken token;
    token.cancel();
    // A token cancelled before the call makes `execute` stop at once with an "Aborted" error.
    const auto aborted = tool_.execute(nlohmann::json::object(), &token, {});
    EXPECT_TRUE(aborted.is_error);
    EXPECT_EQ(result_text(aborted), "Aborted");
}

TEST(LsListing, AReadErrorEndsTheListingAsAnError) {
    // A stream over a descriptor that can name the directory but not read it.
    const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The `unique_ptr` calls `closedir`, which also closes `fd`, because `fdopendir` takes
    // ownership of the descriptor.
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(fd), ::closedir);
    ASSERT_NE(stream, nullptr);
    // An `O_PATH` descriptor can open the stream, but reading entries fails with EBADF, and
    // `list_stream` returns that failure instead of a partial listing.
    const auto listed = ls::list_stream(*stream, 500, nullptr);
    ASSERT_FALSE(listed.has_value());
    // Errors are rendered as the system message followed by the numeric errno in parentheses.
    EXPECT_EQ(listed.error(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace tools
