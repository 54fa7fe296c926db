/*
 * Checks truncate_head, which keeps whole leading lines within a line budget and a byte budget and
 * reports what it kept and why it stopped, and checks format_size's byte, KB and MB text.
 */
#include "tools/truncate.h"

#include <gtest/gtest.h>

#include <limits>

namespace tools::truncate {
namespace {

// One table row: the input, both budgets, then every field of the expected result.
struct TruncateCase {
    std::string content;
    std::size_t max_lines;
    std::size_t max_bytes;
    std::string kept;
    std::size_t total_lines;
    std::size_t output_lines;
    std::size_t output_bytes;
    std::optional<TruncatedBy> truncated_by;
    bool first_line_exceeds_limit;
};

constexpr auto unlimited = std::numeric_limits<std::size_t>::max();

TEST(TruncateHeadTest, KeepsWholeLinesWithinBothBudgets) {
    // output_bytes counts each kept line with its newline, even when the content drops the last
    // one. "x\n" with one line keeps "x" yet reports 2 bytes. "a\nb\nc" with 3 bytes keeps "a",
    // since "a\nb\n" would need 4. Empty content counts as one line. Only '\n' splits lines, so
    // "a\r" is kept. A single first line over the byte budget keeps nothing and sets
    // first_line_exceeds_limit.
    const TruncateCase cases[] = {
        {"a\nb\nc", 2, 100, "a\nb", 3, 2, 4, TruncatedBy::lines, false},
        {"a\nb\nc", 10, 3, "a", 3, 1, 2, TruncatedBy::bytes, false},
        {"a\nb\nc", 10, 5, "a\nb\nc", 3, 3, 5, std::nullopt, false},
        {std::string(20000, 'x'), 10, 16384, "", 1, 0, 0, TruncatedBy::bytes, true},
        {"", 10, 10, "", 1, 1, 0, std::nullopt, false},
        {"", 0, 10, "", 1, 0, 0, TruncatedBy::lines, false},
        {"x\n", 10, 10, "x\n", 2, 2, 2, std::nullopt, false},
        {"x\n", 1, 10, "x", 2, 1, 2, TruncatedBy::lines, false},
        {"a\r\nb", unlimited, 3, "a\r", 2, 1, 3, TruncatedBy::bytes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "content of " << c.content.size() << " bytes, "
                                        << c.max_lines << " lines, " << c.max_bytes << " bytes");
        const auto result = truncate_head(c.content, c.max_lines, c.max_bytes);
        EXPECT_EQ(result.content, c.kept);
        EXPECT_EQ(result.total_lines, c.total_lines);
        EXPECT_EQ(result.total_bytes, c.content.size());
        EXPECT_EQ(result.output_lines, c.output_lines);
        EXPECT_EQ(result.output_bytes, c.output_bytes);
        EXPECT_EQ(result.max_lines, c.max_lines);
        EXPECT_EQ(result.max_bytes, c.max_bytes);
        EXPECT_EQ(result.truncated_by, c.truncated_by);
        EXPECT_EQ(result.truncated, c.truncated_by.has_value());
        EXPECT_EQ(result.first_line_exceeds_limit, c.first_line_exceeds_limit);
    }
}

TEST(FormatSizeTest, WritesBytesKilobytesAndMegabytes) {
    // Under 1024 bytes the size is shown in B. Under 1 MiB it is shown in whole KB, rounded down,
    // so 1048575 is 1023KB. From 1 MiB it is shown in MB with one decimal, and there is no larger
    // unit. 1310720 is 1.25 MiB and prints as 1.2MB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0B"},          {1023, "1023B"},    {1024, "1KB"},      {1048575, "1023KB"},
        {1048576, "1.0MB"}, {1572864, "1.5MB"}, {1310720, "1.2MB"}, {5120ull * 1048576, "5120.0MB"},
        {1363149, "1.3MB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace tools::truncate
