/*
 * Tests the glob tool and its pattern matcher against files written into a temporary root. found
 * runs the tool, expects success and returns its text, and at builds the absolute path each match
 * is listed as. Results are newline-separated absolute paths in sorted order, with directories
 * included. A fixed message appears when nothing matches, and a notice once 200 matches are kept.
 * The matcher cases check single components parsed from a pattern: classes, negation, wildcards,
 * and the patterns parse rejects.
 */
#include "tools/files/glob.h"

#include <fmt/format.h>

#include <sstream>

#include "tools/files/glob_matcher.h"
#include "tools/tests/file_tool_fixture.h"

namespace tools {
namespace {

class GlobToolTest : public FileToolTest {
protected:
    // An error result records a failure showing its text, but the text is still returned so the
    // caller's comparison reports too.
    std::string found(nlohmann::json input) const {
        const auto result = run(tool_, std::move(input));
        EXPECT_FALSE(result.is_error) << result_text(result);
        return result_text(result);
    }
    std::string at(std::string_view relative) const { return (root() / relative).string(); }

    GlobTool tool_{root()};
};

TEST_F(GlobToolTest, RecursiveWildcardMatchesAtEveryDepthFilesAndDirectories) {
    write_file("top.ts", "");
    write_file("src/deep/x.ts", "");
    write_file("src/y.tsx", "");
    std::filesystem::create_directories(root() / "dir.ts");
    // "**" also matches zero directories, so top.ts at the root is listed with the deeper files,
    // ordered by full path.
    EXPECT_EQ(found({{"pattern", "**/*.ts"}}),
              fmt::format("{}\n{}\n{}", at("dir.ts"), at("src/deep/x.ts"), at("top.ts")));
    EXPECT_EQ(found({{"pattern", "src/**/*.tsx"}}), at("src/y.tsx"));
    EXPECT_EQ(found({{"pattern", "*.ts"}, {"path", "src/deep"}}), at("src/deep/x.ts"));
    // An absolute pattern ignores the search directory.
    EXPECT_EQ(found({{"pattern", at("top.ts")}, {"path", "src"}}), at("top.ts"));
    // The search directory is a path, not a pattern: "[id]" is no character class.
    write_file("app/[id]/page.ts", "");
    write_file("app/i/other.ts", "");
    // The sibling app/i would also match if "[id]" were read as a class of i or d.
    EXPECT_EQ(found({{"pattern", "*.ts"}, {"path", "app/[id]"}}), at("app/[id]/page.ts"));
    // Consecutive recursive wildcards mean no more than one.
    EXPECT_EQ(found({{"pattern", "**/**/*.tsx"}}), at("src/y.tsx"));
    EXPECT_EQ(found({{"pattern", "src/**/**/**/x.ts"}}), at("src/deep/x.ts"));
}

TEST_F(GlobToolTest, StarMatchesDotFilesAndMatchingIsCaseSensitive) {
    write_file(".hidden", "");
    write_file("a.ts", "");
    EXPECT_EQ(found({{"pattern", "*"}}), fmt::format("{}\n{}", at(".hidden"), at("a.ts")));
    EXPECT_EQ(found({{"pattern", "*.TS"}}), "No files matched the pattern.");
    EXPECT_EQ(found({{"pattern", "*"}, {"path", "missing"}}), "No files matched the pattern.");
    // No name holds a NUL byte, though the system would end ".hidden\0x" before it.
    EXPECT_EQ(found({{"pattern", std::string(".hidden\0x", 9)}}), "No files matched the pattern.");
    // A path made of a single NUL gives the no-match text, not an error.
    EXPECT_EQ(found({{"pattern", "*"}, {"path", std::string("\0", 1)}}),
              "No files matched the pattern.");
}

TEST_F(GlobToolTest, ErrorsForMissingOrMalformedPatterns) {
    EXPECT_EQ(result_text(run(tool_, nlohmann::json::object())),
              "Missing required parameter: pattern");
    // The error gives the position of the opening bracket, 0.
    const auto result = run(tool_, {{"pattern", "["}});
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result_text(result),
              "Error: invalid glob pattern at position 0: unclosed character class");
}

TEST_F(GlobToolTest, KeepsTwoHundredMatchesWithTheNotice) {
    // Both 250 and exactly 200 files get the notice, so it is printed once the count reaches 200,
    // not only when the count exceeds it.
    for (int count : {250, 200}) {
        const auto dir = fmt::format("d{}", count);
        // The {:03} format pads indices to f000 through f249, so lexical order equals numeric
        // order.
        for (int i = 0; i < count; ++i) write_file(fmt::format("{}/f{:03}", dir, i), "");
        const std::string text = found({{"pattern", "*"}, {"path", dir}});
        // 200 result lines hold 199 separators, plus the two newlines before the notice.
        EXPECT_EQ(std::ranges::count(text, '\n'), 199 + 2);
        EXPECT_TRUE(text.ends_with("\n\n[Results truncated at 200 files]"));
        std::vector<std::string> lines;
        // Only the lines before the blank line that precedes the notice are checked for order.
        std::istringstream in(text.substr(0, text.find("\n\n")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_TRUE(std::ranges::is_sorted(lines));
    }
}

TEST_F(GlobToolTest, SymbolicLinkCyclesEnd) {
    write_file("a/b/file.txt", "");
    // Following b/up would reach a/b again without end. The single result shows the walk stops
    // there.
    std::filesystem::create_directory_symlink(root() / "a", root() / "a" / "b" / "up");
    // The link leads back to a directory on the way down: it is not entered.
    EXPECT_EQ(found({{"pattern", "**/file.txt"}}), at("a/b/file.txt"));
}

TEST(GlobMatcherTest, ComponentPatterns) {
    // A "]" right after "[" is a literal class member, and "?" matches é as one character. A
    // leading "*" matches the empty prefix of ".rs", so dot files need no special case. In
    // "a*b*c", the final c must be present.
    const struct {
        std::string_view pattern, name;
        bool matches;
    } cases[] = {
        {"[a-c]?.txt", "bx.txt", true}, {"[a-c]?.txt", "dx.txt", false},
        {"[!a]*", "abc", false},        {"[!a]*", "bc", true},
        {"[]]x", "]x", true},           {"?", "é", true},
        {"*.rs", ".rs", true},          {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbY", false},
    };
    for (const auto& c : cases) {
        const auto pattern = glob::GlobPattern::parse(c.pattern);
        ASSERT_TRUE(pattern.has_value()) << c.pattern;
        EXPECT_EQ(glob::matches(pattern->components().front(), c.name), c.matches)
            << c.pattern << " " << c.name;
    }
    // "**" parses only as a whole component, and a range whose start is above its end is rejected.
    EXPECT_FALSE(glob::GlobPattern::parse("a**b").has_value());
    EXPECT_FALSE(glob::GlobPattern::parse("[z-a]").has_value());
}

}  // namespace
}  // namespace tools
