/*
 * Tests WriteTool on the temporary root of the FileToolTest fixture, with a FakeBackupManager
 * recording each path the tool checkpoints before writing. They check the success message and byte
 * count, and that parent directories are created. They also check the order of parameter and OS
 * error messages and refusal of non-regular files. Further cases confirm that symlinks, mode, hard
 * links, owner and names near the length limit survive a rewrite with no temporary file left
 * behind. The tool must also fall back to writing in place when the directory takes no new entry,
 * and must keep writing when the checkpoint fails.
 */
#include "tools/files/write.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"
#include "tools/tests/fake_backup_manager.h"
#include "tools/tests/file_tool_fixture.h"

namespace tools {
namespace {

class WriteToolTest : public FileToolTest {
protected:
    // Builds the absolute path that the tool reports in its messages, including for relative
    // inputs.
    std::string at(std::string_view relative) const { return (root() / relative).string(); }

    // Declared before tool_, so it exists when tool_ is built with it.
    std::shared_ptr<backup::FakeBackupManager> checkpoint_ =
        std::make_shared<backup::FakeBackupManager>();
    WriteTool tool_{root(), checkpoint_};
};

// The count is in bytes: "é" is two bytes in UTF-8, hence "2 characters". Both relative and
// absolute paths resolve under the root.
TEST_F(WriteToolTest, CreatesParentsAndReportsBytes) {
    EXPECT_EQ(result_text(run(tool_, {{"file_path", "a/b/c.txt"}, {"content", "hello"}})),
              fmt::format("Successfully wrote 5 characters to {}", at("a/b/c.txt")));
    EXPECT_EQ(read_back("a/b/c.txt"), "hello");
    EXPECT_EQ(result_text(run(tool_, {{"file_path", "a/b/c.txt"}, {"content", ""}})),
              fmt::format("Successfully wrote 0 characters to {}", at("a/b/c.txt")));
    EXPECT_EQ(read_back("a/b/c.txt"), "");
    EXPECT_EQ(result_text(run(tool_, {{"file_path", at("e.txt")}, {"content", "é"}})),
              fmt::format("Successfully wrote 2 characters to {}", at("e.txt")));
    // Every successful write is checkpointed once, even a repeat of the same path, and recorded as
    // an absolute path.
    EXPECT_EQ(checkpoint_->saved_paths(),
              (std::vector<std::filesystem::path>{root() / "a/b/c.txt", root() / "a/b/c.txt",
                                                  root() / "e.txt"}));
}

// Errors follow parameter order: file_path is checked before content, and a non-string path counts
// as missing. Bad targets report the OS error text with its number: 21 for a directory, 20 for a
// file used as a directory, and 22 for an embedded NUL.
TEST_F(WriteToolTest, ErrorsInParameterOrderAndForBadTargets) {
    write_file("file.txt", "keep");
    std::filesystem::create_directories(root() / "dir");
    const struct {
        nlohmann::json input;
        std::string error;
    } cases[] = {
        {nlohmann::json::object(), "Missing required parameter: file_path"},
        {{{"file_path", 1}, {"content", "x"}}, "Missing required parameter: file_path"},
        {{{"file_path", "x.txt"}}, "Missing required parameter: content"},
        {{{"file_path", "dir"}, {"content", "x"}},
         "Error writing file: Is a directory (os error 21)"},
        {{{"file_path", "file.txt/x.txt"}, {"content", "x"}},
         "Error creating directories: Not a directory (os error 20)"},
        // The system would end these names at the NUL: "file.txt" and "new".
        {{{"file_path", std::string("file.txt\0x", 10)}, {"content", "x"}},
         "Error writing file: Invalid argument (os error 22)"},
        {{{"file_path", std::string("new\0/x.txt", 10)}, {"content", "x"}},
         "Error creating directories: Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        const auto result = run(tool_, c.input);
        EXPECT_TRUE(result.is_error) << c.input;
        EXPECT_EQ(result_text(result), c.error) << c.input;
    }
    // The root still holds only file.txt and dir, so no failed case left a file behind.
    EXPECT_EQ(read_back("file.txt"), "keep");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root()), {}), 2)
        << "no temporary file left";
}

// The check happens before any checkpoint, and the FIFO node survives.
TEST_F(WriteToolTest, RefusesToReplaceWhatIsNoRegularFile) {
    // Renaming over a FIFO (or a device) would replace the node itself.
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(result_text(run(tool_, {{"file_path", "fifo"}, {"content", "x"}})),
              "Error writing file: not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(root() / "fifo"));
    EXPECT_TRUE(checkpoint_->saved_paths().empty()) << "refused before the checkpoint step";
}

// Writing through a symlink changes the target, keeps the link, and keeps the target's 0750 mode.
// A dangling link gets its target created. A self-loop fails with error 40 and is left in place.
TEST_F(WriteToolTest, KeepsModeAndSymbolicLinks) {
    const auto target = write_file("real.sh", "old");
    ::chmod(target.c_str(), 0750);
    std::filesystem::create_symlink(target, root() / "link.sh");
    EXPECT_FALSE(run(tool_, {{"file_path", "link.sh"}, {"content", "new"}}).is_error);
    EXPECT_TRUE(std::filesystem::is_symlink(root() / "link.sh"));
    EXPECT_EQ(read_back("real.sh"), "new");
    struct stat info {};
    ::stat(target.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0750u);

    // A link whose file does not exist yet: the file is created, the link stays.
    std::filesystem::create_symlink("new.txt", root() / "ahead.txt");
    EXPECT_FALSE(run(tool_, {{"file_path", "ahead.txt"}, {"content", "made"}}).is_error);
    EXPECT_TRUE(std::filesystem::is_symlink(root() / "ahead.txt"));
    EXPECT_EQ(read_back("new.txt"), "made");

    std::filesystem::create_symlink("loop", root() / "loop");
    EXPECT_EQ(result_text(run(tool_, {{"file_path", "loop"}, {"content", "x"}})),
              "Error writing file: Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(std::filesystem::is_symlink(root() / "loop"));
}

// The other hard link sees the new content, so the file's inode is kept. A 255-byte name can be
// rewritten and a 254-byte name created. Four entries remain: the two links and the two long
// names. The owner check needs root to hand the file to uid and gid 65534, and both must survive
// the write.
TEST_F(WriteToolTest, KeepsHardLinksOwnerAndNamesNearTheLimit) {
    const auto shared = write_file("shared.txt", "old");
    std::filesystem::create_hard_link(shared, root() / "other-name.txt");
    EXPECT_FALSE(run(tool_, {{"file_path", "shared.txt"}, {"content", "new"}}).is_error);
    EXPECT_EQ(read_back("other-name.txt"), "new") << "the link is kept";

    const std::string longest(255, 'n');
    write_file(longest, "old");
    EXPECT_FALSE(run(tool_, {{"file_path", longest}, {"content", "new"}}).is_error);
    EXPECT_EQ(read_back(longest), "new");
    EXPECT_FALSE(run(tool_, {{"file_path", std::string(254, 'm')}, {"content", "made"}}).is_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root()), {}), 4)
        << "no temporary file left";

    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    const auto owned = write_file("owned.txt", "old");
    ASSERT_EQ(::chown(owned.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(run(tool_, {{"file_path", "owned.txt"}, {"content", "new"}}).is_error);
    struct stat info {};
    ASSERT_EQ(::stat(owned.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(read_back("owned.txt"), "new");
}

// A 0555 directory refuses new entries, yet the write still succeeds in place. The mode is
// restored before the checks so the fixture can remove the directory. The test is skipped for
// root, which ignores the permission.
TEST_F(WriteToolTest, WritesInPlaceWhereTheDirectoryTakesNoNewFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    const auto file = write_file("locked/file.txt", "old");
    ASSERT_EQ(::chmod(file.parent_path().c_str(), 0555), 0);
    const auto result = run(tool_, {{"file_path", "locked/file.txt"}, {"content", "new"}});
    ::chmod(file.parent_path().c_str(), 0755);
    EXPECT_FALSE(result.is_error) << result_text(result);
    EXPECT_EQ(read_back("locked/file.txt"), "new");
}

// The fake fails with no_active_turn_error. The write still lands, and the failure appears only as
// a WARN line on stderr naming the path. Logging is started and stopped around the capture. The
// last call shows a WriteTool built without a backup manager also writes.
TEST_F(WriteToolTest, FailedCheckpointDoesNotStopTheWrite) {
    const WriteTool tool(
        root(), std::make_shared<backup::FakeBackupManager>(backup::no_active_turn_error()));
    platform::start_logging(platform::LogFilter());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(run(tool, {{"file_path", "f.txt"}, {"content", "x"}}).is_error);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    platform::stop_logging();
    EXPECT_EQ(read_back("f.txt"), "x");
    EXPECT_TRUE(logged.ends_with(fmt::format(
        " WARN backup failed for {}: no active turn — call begin_turn() first\n", at("f.txt"))))
        << logged;
    EXPECT_FALSE(run(WriteTool(root()), {{"file_path", "g.txt"}, {"content", "y"}}).is_error);
}

}  // namespace
}  // namespace tools
