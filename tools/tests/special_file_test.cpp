// The read and edit tools given what a hostile workspace can hold in place of a file.
#include <fmt/format.h>

#include "testkit/special_files.h"
#include "tools/files/edit.h"
#include "tools/files/read.h"
#include "tools/tests/file_tool_fixture.h"

namespace tools {
namespace {

using testkit::SpecialFile;

// An empty subclass of FileToolTest, which supplies root(), run and result_text, so these cases
// get their own name.
class SpecialFileToolTest : public FileToolTest {};

TEST_F(SpecialFileToolTest, ReadAndEditAnswerWithAClearError) {
    const ReadTool read(root());
    const EditTool edit(root(), nullptr);
    const std::string missing = "No such file or directory (os error 2)";
    // A guidance file (AGENTS.md) reads up to 16384KB against 8192KB for other files, matching the
    // edit limit of 16777216 bytes. A sparse file of 67108864KB exceeds all of these limits
    // without using real disk space.
    const struct {
        SpecialFile kind;
        // {} is the path; the read of an ordinary file, of a guidance document, the edit.
        std::string read, guidance, edit;
    } cases[] = {
        {SpecialFile::fifo, "Error: {} is not a regular file.", "Error: {} is not a regular file.",
         "Error editing file: not a regular file"},
        {SpecialFile::directory, "Error: {} is a directory, not a file.",
         "Error: {} is a directory, not a file.",
         "Error editing file: Is a directory (os error 21)"},
        {SpecialFile::dangling_link, "Error reading file: " + missing,
         "Error reading file: " + missing, "Error editing file: " + missing},
        {SpecialFile::link_to_dev_zero, "Error: {} is not a regular file.",
         "Error: {} is not a regular file.", "Error editing file: not a regular file"},
        {SpecialFile::sparse_oversized, "Error: File too large (67108864KB). Max: 8192KB.",
         "Error: File too large (67108864KB). Max: 16384KB.",
         "Error editing file: file is larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        const std::string kind(testkit::special_file_name(c.kind));
        SCOPED_TRACE(kind);
        // Each kind gets its own subdirectory, so the cases never collide.
        const auto plain = root() / kind / "notes.txt";
        const auto guidance = root() / kind / "AGENTS.md";
        testkit::make_special_file(plain, c.kind);
        testkit::make_special_file(guidance, c.kind);
        const auto expect_error = [](const ToolResult& result, std::string_view text,
                                     const std::filesystem::path& path) {
            EXPECT_TRUE(result.is_error);
            // fmt::runtime is needed because the pattern is not a compile-time constant. Patterns
            // without {} leave the path argument unused.
            EXPECT_EQ(result_text(result), fmt::format(fmt::runtime(text), path.string()));
        };
        expect_error(run(read, {{"file_path", plain.string()}}), c.read, plain);
        expect_error(run(read, {{"file_path", guidance.string()}}), c.guidance, guidance);
        expect_error(
            run(edit, {{"file_path", guidance.string()}, {"old_string", "a"}, {"new_string", "b"}}),
            c.edit, guidance);
    }
}

}  // namespace
}  // namespace tools
