#include <gtest/gtest.h>

#include <string>

#include "platform/unicode.h"
#include "tools/run_process/child_run.h"
#include "tools/run_process/output_shaping.h"
#include "tools/truncate.h"

namespace tools::run_process {
namespace {

std::string text_of(const ToolResult& result) {
    return std::get<ToolContent::Text>(result.content.at(0).item).text;
}

ToolResult shape(const std::string& out, const std::string& err, std::optional<int> code) {
    return finalize_output(StreamOutput::whole(out), StreamOutput::whole(err), code, code == 0);
}

std::string lines(int count, std::size_t width, std::string_view end = "\n") {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(width, 'a' + i % 26) + std::string(end);
    return text;
}

TEST(ProcessOutputTest, ShapesShortOutputAndStatus) {
    struct Case {
        std::string out, err;
        std::optional<int> code;
        std::string text;
        bool is_error;
    };
    const Case cases[] = {
        {"", "", 0, "(no output)", false},
        {"", "", 3, "\n[Exit code: 3]", true},
        {"", "", std::nullopt, "\n[Process killed by signal]", true},
        {"out", "err\n", 0, "outerr\n", false},
        {"a\r\nb\r\n", "", 1, "a\r\nb\r\n\n[Exit code: 1]", true},
        {"\xff\xfe", "", 0, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
    };
    for (const auto& c : cases) {
        const auto result = shape(c.out, c.err, c.code);
        EXPECT_EQ(text_of(result), c.text) << c.out;
        EXPECT_EQ(result.is_error, c.is_error) << c.out;
    }
}

TEST(ProcessOutputTest, CutsToTheLastLinesAndBytes) {
    // Exactly 100 lines of exactly 30000 bytes come back unchanged.
    const std::string exact = lines(100, 299);
    EXPECT_EQ(text_of(shape(exact, "", 0)), exact);
    // 101 short lines: the marker (plural for 1) and lines 2..101 without a final LF.
    const std::string many = lines(101, 3);
    EXPECT_EQ(text_of(shape(many, "", 0)),
              "[... 1 lines truncated ...]\n" + many.substr(4, many.size() - 5));
    // 150 lines of 400 bytes: 50 dropped, then the last 30000 bytes.
    const std::string wide = lines(150, 399);
    const std::string joined = wide.substr(50 * 400, 100 * 400 - 1);
    EXPECT_EQ(text_of(shape(wide, "", 0)),
              "[... 50 lines truncated ...]\n" + joined.substr(joined.size() - 30000));
    // One 40000-byte line: its last 30000 bytes, no marker.
    EXPECT_EQ(text_of(shape(std::string(40000, 'x'), "", 0)), std::string(30000, 'x'));
    // CRLF becomes LF only when cut.
    const std::string crlf = lines(120, 3, "\r\n");
    EXPECT_EQ(text_of(shape(crlf, "", 0)).find('\r'), std::string::npos);
    const std::string short_crlf = lines(90, 3, "\r\n");
    EXPECT_EQ(text_of(shape(short_crlf, "", 0)), short_crlf);
}

TEST(ProcessOutputTest, ByteCutStartsOnACharacterAndCountsDecodedBytes) {
    // Invalid bytes expand to three bytes each when decoded: 12000 of them exceed 30000.
    const auto result = text_of(shape(std::string(12000, '\xff'), "", 0));
    EXPECT_LE(result.size(), 30000u);
    EXPECT_TRUE(platform::is_valid_utf8(result));
    std::string euros;
    for (int i = 0; i < 12000; ++i) euros += "\xE2\x82\xAC";
    const auto cut = text_of(shape(euros, "", 0));
    EXPECT_EQ(cut.size(), 30000u);
    EXPECT_TRUE(cut.starts_with("\xE2\x82\xAC"));
}

TEST(ProcessOutputTest, KeptEndShapesLikeTheWholeStream) {
    // A stream kept only by its last 64 KiB shapes like the whole one.
    std::string whole;
    for (int i = 0; i < 200000; ++i) whole += "line " + std::to_string(i) + (i % 7 ? "\n" : "\r\n");
    whole += "\xE2\x82";  // a cut character at the very end
    const std::string err = "warning: done\n";
    const std::string_view kept = std::string_view(whole).substr(whole.size() - 70000);
    const StreamOutput partial{kept, whole.size(), StreamOutput::whole(whole).line_feeds};
    EXPECT_EQ(finalize_output(partial, StreamOutput::whole(err), 2, false),
              finalize_output(StreamOutput::whole(whole), StreamOutput::whole(err), 2, false));
    EXPECT_EQ(finalize_output(StreamOutput::whole(""), partial, 0, true),
              finalize_output(StreamOutput::whole(""), StreamOutput::whole(whole), 0, true));
}

TEST(ProcessOutputTest, TruncateTailCountsAndJoinsLines) {
    EXPECT_EQ(truncate::truncate_tail("", 100, 10).total_lines, 0u);
    EXPECT_EQ(truncate::truncate_tail("a\nb\n", 100, 10).total_lines, 2u);
    const auto tail = truncate::truncate_tail("a\r\nb\r\nc\r\n", 2, 100);
    EXPECT_EQ(tail.content, "b\nc");
    EXPECT_EQ(tail.total_lines, 3u);
    EXPECT_EQ(truncate::truncate_tail("x\r", 5, 100).content, "x\r");
    EXPECT_EQ(truncate::truncate_tail("a\n\nb", 2, 100).content, "\nb");
}

TEST(ProcessOutputTest, ErrorMessageAndEnvironmentSummary) {
    EXPECT_EQ(process_error_message(std::nullopt, " \n\t"), "process exited with code -1");
    EXPECT_EQ(process_error_message(2, ""), "process exited with code 2");
    EXPECT_EQ(process_error_message(1, "\n  first\r\nsecond"), "first");

    EXPECT_EQ(summarize_environment(std::nullopt), "none");
    EXPECT_EQ(summarize_environment(EnvPairs{}), "keys-only");
    EXPECT_EQ(summarize_environment(EnvPairs{{"HOME", "/h"}}), "keys-only");
    EXPECT_EQ(summarize_environment(EnvPairs{{"PATH", "/a:/b::/\"q:/e"},
                                             {"VIRTUAL_ENV", "/v"},
                                             {"path", "x"}}),
              R"(PATH(len=13, head=["/a", "/b", "", "/\"q"]); VIRTUAL_ENV=/v)");
}

TEST(ProcessOutputTest, MasksUrlUserinfoAndWritesTimeoutsPlainly) {
    EXPECT_EQ(mask_url_userinfo("--index-url https://me:secret@pypi.example/simple x"),
              "--index-url https://***@pypi.example/simple x");
    EXPECT_EQ(mask_url_userinfo("https://pypi.example/a@b"), "https://pypi.example/a@b");
    EXPECT_EQ(timed_out_message(120.0), "Command timed out after 120s");
    EXPECT_EQ(timed_out_message(0.5), "Command timed out after 0.5s");
    EXPECT_EQ(timed_out_message(1e20), "Command timed out after 100000000000000000000s");
}

}  // namespace
}  // namespace tools::run_process
