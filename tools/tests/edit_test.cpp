/*
 * Tests the edit tool, which replaces old_string with new_string in a file under a temporary root
 * and saves a checkpoint through a fake backup manager before writing. The fixture builds the
 * three parameters for f.txt and formats the success message with the absolute path. The cases
 * cover: parameter and read errors, which must save nothing; literal non-overlapping matching; the
 * replace_all flag; byte-exact line endings; the empty search string; and a failing checkpoint,
 * which neither blocks the edit nor changes the file's mode.
 */
#include "tools/files/edit.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "tools/tests/fake_backup_manager.h"
#include "tools/tests/file_tool_fixture.h"

namespace tools {
namespace {

class EditToolTest : public FileToolTest {
protected:
    // Extra parameters such as replace_all pass through. The three edit fields are assigned last,
    // so they override same-named keys in extra.
    ToolResult edit(std::string_view old_text, std::string_view new_text,
                    nlohmann::json extra = nlohmann::json::object()) {
        extra["file_path"] = "f.txt";
        extra["old_string"] = old_text;
        extra["new_string"] = new_text;
        return run(tool_, extra);
    }
    std::string replaced(std::size_t count) const {
        return fmt::format("Replaced {} occurrence(s) in {}", count, (root() / "f.txt").string());
    }

    // Declared before tool_ because members initialise in declaration order and tool_ takes this
    // pointer.
    std::shared_ptr<backup::FakeBackupManager> checkpoint_ =
        std::make_shared<backup::FakeBackupManager>();
    EditTool tool_{root(), checkpoint_};
};

TEST_F(EditToolTest, ErrorsInParameterOrderAndReadErrorsFirst) {
    std::filesystem::create_directories(root() / "dir");
    // The test would block if the tool opened this FIFO for reading before checking that it is a
    // regular file.
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
    // A non-string file_path counts as missing. The missing.txt case has identical strings yet
    // still reports the read error, so reading comes before the string checks. An embedded NUL is
    // rejected with EINVAL instead of being cut to "dir".
    const struct {
        nlohmann::json input;
        std::string error;
    } cases[] = {
        {{{"file_path", 3}}, "Missing required parameter: file_path"},
        {{{"file_path", "f.txt"}, {"new_string", "b"}}, "Missing required parameter: old_string"},
        {{{"file_path", "f.txt"}, {"old_string", "a"}}, "Missing required parameter: new_string"},
        {{{"file_path", "missing.txt"}, {"old_string", "a"}, {"new_string", "a"}},
         "Error editing file: No such file or directory (os error 2)"},
        {{{"file_path", "dir"}, {"old_string", "a"}, {"new_string", "b"}},
         "Error editing file: Is a directory (os error 21)"},
        {{{"file_path", "fifo"}, {"old_string", "a"}, {"new_string", "b"}},
         "Error editing file: not a regular file"},
        {{{"file_path", std::string("dir\0x", 5)}, {"old_string", "a"}, {"new_string", "b"}},
         "Error editing file: Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        const auto result = run(tool_, c.input);
        EXPECT_TRUE(result.is_error) << c.input;
        EXPECT_EQ(result_text(result), c.error) << c.input;
    }
    EXPECT_TRUE(checkpoint_->saved_paths().empty());
}

TEST_F(EditToolTest, ReplacesNonOverlappingMatches) {
    // In "aaaaa", "aaa" matches at 0. The search resumes at index 3, where only "aa" remains,
    // giving one match and "baa".
    write_file("f.txt", "aaaaa");
    EXPECT_EQ(result_text(edit("aaa", "b")), replaced(1));
    EXPECT_EQ(read_back("f.txt"), "baa");
    EXPECT_EQ(checkpoint_->saved_paths(), std::vector<std::filesystem::path>{root() / "f.txt"});
}

TEST_F(EditToolTest, SeveralMatchesNeedReplaceAllAsABoolean) {
    write_file("f.txt", "x1 x2");
    // Neither false nor the string "true" enables replacing every match; only a JSON boolean true
    // does.
    for (const nlohmann::json& flag : {nlohmann::json(false), nlohmann::json("true")}) {
        EXPECT_EQ(result_text(edit("x", "y", {{"replace_all", flag}})),
                  "Error: old_string found 2 times. Use replace_all: true or provide more context "
                  "to make the match unique.");
    }
    EXPECT_EQ(read_back("f.txt"), "x1 x2");
    EXPECT_EQ(result_text(edit("x", "", {{"replace_all", true}})), replaced(2));
    EXPECT_EQ(read_back("f.txt"), "1 2");
}

TEST_F(EditToolTest, NoMatchIdenticalStringsAndLineEndings) {
    // The file holds CRLF, so a search for a bare LF fails: line endings are compared byte for
    // byte.
    write_file("f.txt", "a\r\nb");
    EXPECT_EQ(result_text(edit("a\nb", "c")),
              fmt::format("Error: old_string not found in {}", (root() / "f.txt").string()));
    EXPECT_EQ(result_text(edit("a", "a")), "Error: old_string and new_string are identical");
    EXPECT_EQ(read_back("f.txt"), "a\r\nb");
}

TEST_F(EditToolTest, EmptyOldStringMatchesEveryCharacterBoundary) {
    write_file("f.txt", "");
    // An empty file has one boundary, so an empty old_string matches once and the edit inserts
    // "new".
    EXPECT_EQ(result_text(edit("", "new")), replaced(1));
    EXPECT_EQ(read_back("f.txt"), "new");

    // "aé" has 3 boundaries: before a, between a and é, and at the end. The count is 3 rather than
    // 4 because é counts as one character, not as its two UTF-8 bytes.
    write_file("f.txt", "aé");
    EXPECT_EQ(result_text(edit("", "X")),
              "Error: old_string found 3 times. Use replace_all: true or provide more context to "
              "make the match unique.");
    EXPECT_EQ(result_text(edit("", "X", {{"replace_all", true}})), replaced(3));
    EXPECT_EQ(read_back("f.txt"), "XaXéX");
}

TEST_F(EditToolTest, KeepsModeAndEditsDespiteAFailedCheckpoint) {
    const auto path = write_file("f.txt", "old");
    ::chmod(path.c_str(), 0600);
    const EditTool tool(
        root(), std::make_shared<backup::FakeBackupManager>(backup::no_active_turn_error()));
    EXPECT_EQ(result_text(run(
                  tool, {{"file_path", "f.txt"}, {"old_string", "old"}, {"new_string", "new"}})),
              replaced(1));
    EXPECT_EQ(read_back("f.txt"), "new");
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so this shows the
    // rewrite kept mode 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace tools
