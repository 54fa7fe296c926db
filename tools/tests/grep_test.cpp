/*
 * Tests the grep tool in three layers: the argument vectors it builds for ripgrep and for grep,
 * the shaping of raw search output into capped text with notices, and the tool itself. The tool is
 * run with a probe and with fake ripgrep scripts. The probe answers whether rg is on the path and
 * counts its calls. A directory holding a shell script named rg takes precedence and is used
 * without probing. These scripts let the tests pin exit-code handling, the working directory, the
 * arguments passed, and cancellation.
 */
#include "tools/files/grep.h"

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "platform/cancellation_token.h"
#include "tools/tests/file_tool_fixture.h"

namespace tools {
namespace {

using Args = std::vector<std::string>;

// These leading options begin every rg vector: line numbers, no headings or colour, at most 100
// matches per file, and long lines cut to a preview.
const Args kRgHead{
    "-n",   "--no-heading",         "--color", "never", "--max-count", "100", "--max-columns",
    "1000", "--max-columns-preview"};

Args concat(Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Builds count lines "m1" to "m<count>", each ending in a newline.
std::string lines(std::size_t count, std::string_view text = "m") {
    std::string out;
    for (std::size_t i = 1; i <= count; ++i) out += fmt::format("{}{}\n", text, i);
    return out;
}

TEST(GrepArgsTest, RipgrepArgumentVectors) {
    // A pattern starting with a dash goes after -e and the path after --, so neither is read as an
    // option. node_modules and source maps are excluded by default.
    EXPECT_EQ(grep::build_rg_args("-v", ".", std::nullopt, false),
              concat(kRgHead,
                     {"--glob", "!node_modules/**", "--glob", "!**/*.map", "-e", "-v", "--", "."}));
    EXPECT_EQ(grep::build_rg_args("x", ".", "*.ts", true),
              concat(kRgHead, {"-i", "--glob", "!node_modules/**", "--glob", "!**/*.map", "--glob",
                               "*.ts", "-e", "x", "--", "."}));
    // An empty include is still passed as a glob. A single-file path drops the default exclusions.
    EXPECT_EQ(grep::build_rg_args("x", "a.ts", "", false),
              concat(kRgHead, {"--glob", "", "-e", "x", "--", "a.ts"}));
}

TEST(GrepArgsTest, GrepArgumentVectors) {
    EXPECT_EQ(
        grep::build_grep_args("x", ".", "*.ts", true),
        (Args{"-rn", "--color=never", "-I", "-m", "100", "-i", "--exclude-dir", "node_modules",
              "--exclude", "*.map", "--include", "*.ts", "-e", "x", "--", "."}));
    // For a file path, -rn becomes -n, and neither the exclusions nor the given include are
    // passed.
    EXPECT_EQ(grep::build_grep_args("--help", "a.ts", "*.ts", false),
              (Args{"-n", "--color=never", "-I", "-m", "100", "-e", "--help", "--", "a.ts"}));
}

TEST(GrepOutputTest, ShapesLinesWithNotices) {
    // Empty lines are dropped, but a line of one space or a lone carriage return is kept. The
    // trailing newline is removed.
    EXPECT_EQ(grep::format_search_output(""), "");
    EXPECT_EQ(grep::format_search_output("\n\n"), "");
    EXPECT_EQ(grep::format_search_output("a\n\n \n\r\nb"), "a\n \n\r\nb");
    const std::string hundred = lines(100);
    EXPECT_EQ(grep::format_search_output(hundred), hundred.substr(0, hundred.size() - 1));
    // 101 lines keep the first 100, and a notice gives both counts.
    EXPECT_EQ(grep::format_search_output(lines(101)),
              hundred.substr(0, hundred.size() - 1) +
                  "\n\n[showing 100 of 101 matches. output capped at 16KB. Narrow path/include for "
                  "more]");

    // The 1001-character line is cut to its first 700 and last 300 characters around a marker. The
    // lines of 1000 é and 1000 x stay whole, so the limit counts characters, not bytes, and
    // exactly 1000 is allowed; the notice counts 1 clipped line.
    const std::string head(700, 'h'), tail(300, 't');
    std::string wide;
    for (int i = 0; i < 1000; ++i) wide += "é";
    EXPECT_EQ(
        grep::format_search_output(head + "m" + tail + "\n" + wide + "\n" + std::string(1000, 'x')),
        head + " …[line clipped]… " + tail + "\n" + wide + "\n" + std::string(1000, 'x') +
            "\n\n[1 long line(s) clipped to 1000 chars each]");
}

TEST(GrepOutputTest, ChunkBoundariesDoNotMatter) {
    const std::string output = "a.txt:1:é\n\nb.txt:2:x\n" + lines(150);
    grep::SearchOutputShaper shaper;
    // Feeding one byte at a time splits é across calls, and the result must still equal the
    // one-shot formatting.
    for (char byte : output) shaper.feed(std::string_view(&byte, 1));
    EXPECT_EQ(shaper.finish(), grep::format_search_output(output));
}

class GrepToolTest : public FileToolTest {
protected:
    // A tool whose probe reports whether rg is on the path and counts its calls.
    GrepTool tool(bool rg_on_path,
                  std::optional<std::filesystem::path> executable_directory = std::nullopt) {
        return GrepTool(root(), std::move(executable_directory),
                        [this, rg_on_path](std::string_view program) {
                            // The probe asserts that it is only ever asked about rg.
                            EXPECT_EQ(program, "rg");
                            ++probes_;
                            return rg_on_path;
                        });
    }

    // Puts a fake "rg" that runs `script` into a directory of its own.
    std::filesystem::path fake_rg(std::string_view script) {
        const auto path = write_file("bin/rg", fmt::format("#!/bin/sh\n{}\n", script));
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        // Returns the directory, which is then given to the tool as executable_directory.
        return path.parent_path();
    }

    std::atomic<int> probes_{0};
};

TEST_F(GrepToolTest, SearchesWithRipgrepAndWithTheGrepFallback) {
    write_file("src/a.txt", "hello\nworld\n");
    write_file("node_modules/m.txt", "hello\n");
    write_file("app.js.map", "hello\n");
    // Both search paths must give identical results, and the node_modules and .map files never
    // appear. The string "true" for ignore_case is not a boolean, so that search stays
    // case-sensitive.
    for (bool rg : {true, false}) {
        auto grep = tool(rg);
        // Matches are listed relative to the searched directory with a "./" prefix.
        EXPECT_EQ(result_text(run(grep, {{"pattern", "hel*o"}})), "./src/a.txt:1:hello") << rg;
        EXPECT_EQ(
            result_text(run(grep, {{"pattern", "HELLO"}, {"ignore_case", true}, {"path", "src"}})),
            "./a.txt:1:hello");
        EXPECT_EQ(result_text(run(grep, {{"pattern", "HELLO"}, {"ignore_case", "true"}})),
                  "No matches found.");
        // Searching a single file leaves the file name out of each line.
        EXPECT_EQ(result_text(run(grep, {{"pattern", "world"}, {"path", "src/a.txt"}})), "2:world");
        EXPECT_EQ(result_text(run(grep, {{"pattern", "-v"}})), "No matches found.")
            << "the pattern is no option";
    }
    // Five calls on each of two tools give 10 probes, so the probe runs on every call.
    EXPECT_EQ(probes_, 10);
}

TEST_F(GrepToolTest, ErrorsForBadInput) {
    auto grep = tool(true);
    EXPECT_EQ(result_text(run(grep, {{"pattern", 5}})), "Missing required parameter: pattern");
    EXPECT_EQ(result_text(run(grep, {{"pattern", "x"}, {"path", "missing"}})),
              "Error: No such file or directory (os error 2)");
    // The system would end these at the NUL: the search would run elsewhere.
    std::filesystem::create_directories(root() / "src");
    EXPECT_EQ(result_text(run(grep, {{"pattern", "x"}, {"path", std::string("src\0", 4)}})),
              "Error: Invalid argument (os error 22)");
    EXPECT_EQ(result_text(run(grep, {{"pattern", std::string("a\0b", 3)}})),
              "Error: Invalid argument (os error 22)");
    // Only the prefix is pinned; the rest of the message is not checked.
    const auto invalid = run(grep, {{"pattern", "("}});
    EXPECT_TRUE(invalid.is_error);
    EXPECT_TRUE(result_text(invalid).starts_with("Error: ")) << result_text(invalid);
}

TEST_F(GrepToolTest, LocalRipgrepIsPreferredAndGetsTheExactArguments) {
    write_file("data/f.txt", "");
    const auto bin = fake_rg(R"(pwd; printf '%s\n' "$@")");
    auto grep = tool(false, bin);
    const std::string text =
        result_text(run(grep, {{"pattern", "p"}, {"path", "data/f.txt"}, {"include", "*.txt"}}));
    // The script prints its working directory and then its arguments. For a file path, rg runs in
    // the file's canonical parent and gets only the file name, with no default exclusions.
    EXPECT_EQ(text,
              fmt::format("{}\n{}", std::filesystem::canonical(root() / "data").string(),
                          fmt::format("{}", fmt::join(concat(kRgHead, {"--glob", "*.txt", "-e", "p",
                                                                       "--", "f.txt"}),
                                                      "\n"))));
    // A local rg is used without consulting the probe.
    EXPECT_EQ(probes_, 0);
}

TEST_F(GrepToolTest, ExitCodesAndStandardError) {
    // Exit 1 means no match, and output that is only whitespace also counts as none. Exit 2 is an
    // error only when stdout is empty and stderr is not; stderr then becomes the message.
    const struct {
        std::string_view script;
        bool is_error;
        std::string text;
    } cases[] = {
        {"printf '  \\n'; exit 1", false, "No matches found."},
        {"printf ' \\n found'; exit 1", false, " \n found"},
        {"echo boom >&2; exit 2", true, "Error: boom\n"},
        {"exit 2", false, "No matches found."},
        {"echo found; echo warning >&2; exit 2", false, "found"},
    };
    for (const auto& c : cases) {
        auto grep = tool(false, fake_rg(c.script));
        const auto result = run(grep, {{"pattern", "x"}});
        EXPECT_EQ(result.is_error, c.is_error) << c.script;
        EXPECT_EQ(result_text(result), c.text) << c.script;
    }
}

TEST_F(GrepToolTest, CancellationEndsTheWait) {
    auto grep = tool(false, fake_rg("exec sleep 30"));
    platform::CancellationToken token;
    std::thread canceller([&] {
        // Cancels while the search runs or before it starts: both end the call.
        token.cancel();
    });
    // The script replaces itself with a 30-second sleep, so an early return shows that
    // cancellation stops the wait.
    const auto result = grep.execute({{"pattern", "x"}}, &token, {});
    canceller.join();
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result_text(result), "Search cancelled");
}

}  // namespace
}  // namespace tools
