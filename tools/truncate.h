// Keeping the head of a long text within a line and a byte budget, and byte sizes
// written for people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tools::truncate {

enum class TruncatedBy { lines, bytes };

struct TruncationResult {
    std::string content;  // the kept lines joined with line feeds
    std::size_t total_lines = 0;
    std::size_t total_bytes = 0;
    std::size_t output_lines = 0;
    // Bytes of the kept lines, counting a line feed after every kept line that is not
    // the input's last line.
    std::size_t output_bytes = 0;
    std::size_t max_lines = 0;
    std::size_t max_bytes = 0;
    bool truncated = false;
    bool first_line_exceeds_limit = false;
    std::optional<TruncatedBy> truncated_by;  // absent when nothing was cut
};

// Splits `content` at every line feed (a trailing one gives a last empty line, the
// empty text is one empty line) and keeps whole lines from the start while both
// budgets hold. Lines are never cut in the middle.
TruncationResult truncate_head(std::string_view content, std::size_t max_lines,
                               std::size_t max_bytes);

// The end of a long text within a line and a byte budget.
struct TailTruncation {
    std::string content;
    std::size_t total_lines = 0;  // lines of the whole text
};

// Splits `text` into lines (each ends at a line feed, a carriage return right
// before it dropped; a final line feed opens no further line, so "" has 0 lines),
// joins the last `max_lines` with line feeds, and keeps only the last `max_bytes`
// bytes of that, starting at the next character boundary. The caller says how many
// lines were dropped.
TailTruncation truncate_tail(std::string_view text, std::size_t max_lines,
                             std::size_t max_bytes);

// "{n}B" below 1024, whole "{n}KB" below 1048576, otherwise megabytes with one
// decimal ("1.5MB"), the nearest tenth with ties to even.
std::string format_size(std::uint64_t bytes);

}  // namespace tools::truncate
