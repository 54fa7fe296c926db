/*
 * Exercises ReadTool through the shared file-tool fixture. The cases cover the exact refusal
 * texts, line numbers right-aligned in six columns and followed by a tab, how offset and limit
 * fall back or clamp, the continuation notice, clipping of long lines, the 16 KB output cap and
 * the 8 MiB file limit. Files named like guidance documents skip both the notice and the size
 * limit. Two helpers build numbered file contents and read back the first and last line numbers a
 * result shows.
 */
#include "tools/files/read.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "tools/tests/file_tool_fixture.h"

namespace tools {
namespace {

// Produces "line1\nline2\n..." up to count; a count of 0 gives an empty string.
std::string numbered_lines(std::size_t count, std::string_view text = "line") {
    std::string lines;
    for (std::size_t i = 1; i <= count; ++i) lines += fmt::format("{}{}\n", text, i);
    return lines;
}

class ReadToolTest : public FileToolTest {
protected:
    ToolResult read(nlohmann::json input) const { return run(tool_, std::move(input)); }
    // Expects success but still returns the text, so a failing case shows the tool's message.
    std::string read_text(nlohmann::json input) const {
        const auto result = read(std::move(input));
        EXPECT_FALSE(result.is_error) << result_text(result);
        return result_text(result);
    }
    // The first and last numbered line of the result text, as numbers.
    std::pair<int, int> shown_range(const std::string& text) const {
        // Keeps everything before the notice, or the whole text when there is none, since find
        // then returns npos.
        const std::string body = text.substr(0, text.find("\n\n["));
        // std::stoi skips the padding and stops at the tab; for a single shown line rfind gives
        // npos, and npos + 1 wraps to 0, so both ends read that same line.
        return {std::stoi(body), std::stoi(body.substr(body.rfind('\n') + 1))};
    }

    // Relative file_path values resolve against the fixture root, which the cases below rely on.
    ReadTool tool_{root()};
};

TEST_F(ReadToolTest, RefusesBadInputWithTheExactTexts) {
    write_file("empty.txt", "");
    write_file("two.txt", "a\nb\n");
    // The 0xff byte makes the contents invalid UTF-8.
    write_file("bad.txt", "ok\xff\n");
    std::filesystem::create_directories(root() / "dir");
    // The FIFO exists but is neither a regular file nor a directory.
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
    const auto at = [&](std::string_view name) { return (root() / name).string(); };
    // A non-string file_path counts as missing, and an empty one resolves to the root itself, a
    // directory. The NUL name is built with its length, 7 + 1 + 10 = 18 bytes, so the part after
    // the NUL is kept.
    const struct {
        nlohmann::json input;
        std::string error;
    } cases[] = {
        {nlohmann::json::object(), "Missing required parameter: file_path"},
        {{{"file_path", 5}}, "Missing required parameter: file_path"},
        {{{"file_path", "empty.txt"}, {"offset", 2}}, "Error: offset 2 exceeds file length 0."},
        {{{"file_path", "two.txt"}, {"offset", 3}}, "Error: offset 3 exceeds file length 2."},
        {{{"file_path", "missing.txt"}},
         "Error reading file: No such file or directory (os error 2)"},
        {{{"file_path", "bad.txt"}}, "Error reading file: stream did not contain valid UTF-8"},
        {{{"file_path", "dir"}}, fmt::format("Error: {} is a directory, not a file.", at("dir"))},
        {{{"file_path", ""}},
         fmt::format("Error: {} is a directory, not a file.", (root() / "").string())},
        {{{"file_path", "fifo"}}, fmt::format("Error: {} is not a regular file.", at("fifo"))},
        // The system would end the name at the NUL and open "two.txt".
        {{{"file_path", std::string("two.txt\0/AGENTS.md", 18)}},
         "Error reading file: Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        const auto result = read(c.input);
        EXPECT_TRUE(result.is_error) << c.input;
        EXPECT_EQ(result_text(result), c.error) << c.input;
    }
}

TEST_F(ReadToolTest, NumbersLinesAndKeepsCarriageReturns) {
    write_file("crlf.txt", "x\r\ny");
    // The \r stays in the text, and the last line, having no line feed, ends without one.
    EXPECT_EQ(read_text({{"file_path", "crlf.txt"}}), "     1\tx\r\n     2\ty");
    write_file("empty.txt", "");
    // An empty file reads as empty text with no notice.
    EXPECT_EQ(read_text({{"file_path", "empty.txt"}}), "");
    // An absolute path works too, and offset 2 starts at the second line.
    EXPECT_EQ(read_text({{"file_path", (root() / "crlf.txt").string()}, {"offset", 2}}),
              "     2\ty");
}

TEST_F(ReadToolTest, WritesLargeLineNumbersWhole) {
    // 1234567 line feeds make 1234567 empty lines; the seven-digit number overflows the six
    // columns and is written without padding.
    write_file("many.txt", std::string(1234567, '\n'));
    EXPECT_EQ(read_text({{"file_path", "many.txt"}, {"offset", 1234567}, {"limit", 1}}),
              "1234567\t");
}

TEST_F(ReadToolTest, OffsetAndLimitFallBackOrClamp) {
    write_file("f.txt", numbered_lines(500));
    const struct {
        nlohmann::json offset, limit;
        std::pair<int, int> shown;
    } cases[] = {
        {0, 0, {1, 1}},           {nullptr, 1000, {1, 400}}, {"10", nullptr, {1, 200}},
        {2.5, nullptr, {1, 200}}, {-3, 5.0, {1, 200}},       {1e2, 2, {1, 2}},
        {450, 100, {450, 500}},
    };
    for (const auto& c : cases) {
        nlohmann::json input = {{"file_path", "f.txt"}};
        // Null marks a parameter left out of the input, not one sent as JSON null.
        if (!c.offset.is_null()) input["offset"] = c.offset;
        if (!c.limit.is_null()) input["limit"] = c.limit;
        EXPECT_EQ(shown_range(read_text(input)), c.shown) << input;
    }
}

TEST_F(ReadToolTest, ContinuationNoticeExceptForGuidanceDocuments) {
    const std::string lines = numbered_lines(250);
    write_file("log.txt", lines);
    write_file("sub/AGENTS.md", lines);
    write_file("Skill.MD", lines);
    const std::string notice =
        "\n\n[showing lines 1-200 of 250. Use offset=201 limit=200 to continue]";
    EXPECT_TRUE(read_text({{"file_path", "log.txt"}}).ends_with("   200\tline200" + notice));
    EXPECT_TRUE(read_text({{"file_path", "sub/AGENTS.md"}}).ends_with("   200\tline200"));
    EXPECT_TRUE(read_text({{"file_path", "Skill.MD"}}).ends_with("   200\tline200"));
    EXPECT_TRUE(read_text({{"file_path", "log.txt"}, {"offset", 201}, {"limit", 300}})
                    .ends_with("   250\tline250"));
    // The suggested next slice keeps the requested limit of 100.
    EXPECT_TRUE(read_text({{"file_path", "log.txt"}, {"limit", 100}})
                    .ends_with("Use offset=101 limit=100 to continue]"));

    write_file("long.txt", numbered_lines(600));
    // Here the suggested limit is 200, not the 300 requested and shown.
    EXPECT_TRUE(read_text({{"file_path", "long.txt"}, {"limit", 300}})
                    .ends_with("Use offset=301 limit=200 to continue]"));
}

TEST_F(ReadToolTest, ClipsLongLinesByCharacters) {
    const std::string head(700, 'h'), tail(300, 't');
    write_file("clip.txt", head + "m" + tail + "\n" + std::string(1000, 'x') + "\n");
    const std::string text = read_text({{"file_path", "clip.txt"}});
    EXPECT_EQ(text, "     1\t" + head + " …[line clipped]… " + tail + "\n     2\t" +
                        std::string(1000, 'x') + "\n\n[1 long line(s) clipped to 1000 chars each]");

    std::string wide;
    // 1000 two-byte characters are 2000 bytes but only 1000 characters, so the line is not
    // clipped.
    for (int i = 0; i < 1000; ++i) wide += "é";
    write_file("wide.txt", wide);
    EXPECT_EQ(read_text({{"file_path", "wide.txt"}}), "     1\t" + wide);
}

TEST_F(ReadToolTest, CapsOutputAtSixteenKilobytesOfWholeLines) {
    std::string lines;
    for (int i = 0; i < 400; ++i) lines += std::string(100, 'a') + "\n";
    write_file("wide.txt", lines);
    // limit 400 lifts the default 200 so that the byte cap, not the line count, ends the output;
    // 152 lines would need 152 × 108 = 16416 bytes.
    const std::string text = read_text({{"file_path", "wide.txt"}, {"limit", 400}});
    // Each numbered line takes 107 bytes and a line feed: 151 fit in 16384.
    EXPECT_EQ(shown_range(text), std::make_pair(1, 151));
    EXPECT_TRUE(
        text.ends_with("\n\n[showing lines 1-151 of 400. Use offset=152 limit=200 to continue. "
                       "output capped at 16KB. Narrow the range or read the next slice]"));
}

TEST_F(ReadToolTest, RefusesFilesOverEightMebibytesUnlessGuidance) {
    for (const char* name : {"big.log", "CLAUDE.md", "exact.log"}) {
        // Each file starts with "first\n"; resize_file then pads it with zero bytes to its size.
        std::ofstream(root() / name, std::ios::binary) << "first\n";
    }
    // 9 << 20 bytes is 9 MiB, reported as 9216KB against the 8192KB maximum; exact.log at exactly
    // 8 MiB is accepted, so the limit itself is allowed.
    std::filesystem::resize_file(root() / "big.log", 9u << 20);
    std::filesystem::resize_file(root() / "CLAUDE.md", 9u << 20);
    std::filesystem::resize_file(root() / "exact.log", 8u << 20);
    EXPECT_EQ(result_text(read({{"file_path", "big.log"}})),
              "Error: File too large (9216KB). Max: 8192KB.");
    // CLAUDE.md is read despite its 9 MiB; limit 1 keeps the output to its first line.
    EXPECT_TRUE(read_text({{"file_path", "CLAUDE.md"}, {"limit", 1}}).starts_with("     1\tfirst"));
    EXPECT_TRUE(read_text({{"file_path", "exact.log"}, {"limit", 1}}).starts_with("     1\tfirst"));
}

TEST(ReadGuidanceDocTest, MatchesOnlyTheFileNameInAnyAsciiCase) {
    // Only the last path component counts, in any ASCII case: a directory named claude.md does not
    // make its contents a guidance document, .markdown is not .md, and a path ending in a slash
    // has no file name.
    EXPECT_TRUE(read::is_unbounded_guidance_doc("/w/GEMINI.md"));
    EXPECT_TRUE(read::is_unbounded_guidance_doc("skill.MD"));
    EXPECT_FALSE(read::is_unbounded_guidance_doc("/w/claude.md/notes.txt"));
    EXPECT_FALSE(read::is_unbounded_guidance_doc("/w/agents.markdown"));
    EXPECT_FALSE(read::is_unbounded_guidance_doc("/w/"));
}

}  // namespace
}  // namespace tools
