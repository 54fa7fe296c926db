/*
 * Fits text into budgets. truncate_head keeps whole lines from the start until a line count or
 * byte budget would be passed; truncate_tail keeps the last lines, then the last bytes from a
 * UTF-8 boundary. format_size renders byte counts for people. The functions share no state.
 */
#include "tools/truncate.h"

#include <fmt/format.h>

#include <algorithm>

namespace tools::truncate {
namespace {

struct Line {
    std::string_view text;
    bool last;
};

// The line starting at `start`, which must not be past the end of `content`.
Line line_at(std::string_view content, std::size_t start) {
    const auto end = content.find('\n', start);
    // A start equal to the size yields an empty last line.
    if (end == std::string_view::npos) return {content.substr(start), true};
    return {content.substr(start, end - start), false};
}

std::size_t count_lines(std::string_view content) {
    // Line feeds plus one, so "" is one line and "a\n" is two.
    return static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
}

}  // namespace

TruncationResult truncate_head(std::string_view content, std::size_t max_lines,
                               std::size_t max_bytes) {
    TruncationResult result;
    result.total_lines = count_lines(content);
    result.total_bytes = content.size();
    result.max_lines = max_lines;
    result.max_bytes = max_bytes;

    std::size_t used = 0;
    std::size_t kept_end = 0;  // end of the kept text within `content`
    std::size_t start = 0;
    for (;;) {
        // Checked before any line is read, so max_lines 0 keeps nothing and reports lines, even
        // for empty content.
        if (result.output_lines == max_lines) {
            result.truncated_by = TruncatedBy::lines;
            break;
        }
        const Line line = line_at(content, start);
        // Each kept line that is not the last also pays for its line feed: with "ab\ncd" and
        // max_bytes 3, "ab" costs 3 and "cd" would bring it to 5.
        const std::size_t cost = used + line.text.size() + (line.last ? 0 : 1);
        if (cost > max_bytes) {
            result.truncated_by = TruncatedBy::bytes;
            result.first_line_exceeds_limit = result.output_lines == 0;
            break;
        }
        used = cost;
        ++result.output_lines;
        kept_end = start + line.text.size();
        if (line.last) break;
        start = kept_end + 1;
    }
    result.truncated = result.truncated_by.has_value();
    // kept_end stops before the line feed after the last kept line; in that example content is
    // "ab" while output_bytes is 3.
    result.content = std::string(content.substr(0, kept_end));
    result.output_bytes = used;
    return result;
}

std::size_t count_tail_lines(std::string_view text) {
    if (text.empty()) return 0;
    // A final line feed closes a line instead of opening one: "a\nb" has 2 lines and "a\n" has 1.
    return static_cast<std::size_t>(std::ranges::count(text, '\n')) + (text.back() == '\n' ? 0 : 1);
}

TailTruncation truncate_tail(std::string_view text, std::size_t max_lines,
                             std::size_t max_bytes) {
    TailTruncation result;
    result.total_lines = count_tail_lines(text);
    const bool terminated = !text.empty() && text.back() == '\n';
    // Dropping the final line feed leaves only the feeds between lines for the backward search.
    std::string_view body = terminated ? text.substr(0, text.size() - 1) : text;
    // The start of the last `wanted` lines: after the wanted-th line feed from the end.
    const std::size_t wanted = std::min(max_lines, result.total_lines);
    std::size_t start = wanted == 0 ? body.size() : 0;
    for (std::size_t found = 0, end = body.size(); wanted > 0 && end > 0;) {
        const auto feed = body.rfind('\n', end - 1);
        if (feed == std::string_view::npos) break;
        // The wanted-th feed from the end comes just before the last wanted lines: in body
        // "a\nb\nc" with wanted 2, feeds at 3 and then 1 are found, so start is 2 and "b\nc"
        // stays.
        if (++found == wanted) {
            start = feed + 1;
            break;
        }
        end = feed;
    }
    body.remove_prefix(start);
    result.content.reserve(body.size());
    while (!body.empty()) {
        const auto feed = body.find('\n');
        std::string_view line = body.substr(0, feed);
        // A carriage return is dropped only before a line feed, the removed final one included; a
        // trailing one in unterminated text stays.
        const bool followed = feed != std::string_view::npos || terminated;
        if (followed && line.ends_with('\r')) line.remove_suffix(1);
        result.content.append(line);
        if (feed == std::string_view::npos) break;
        result.content.push_back('\n');
        body.remove_prefix(feed + 1);
    }
    if (result.content.size() > max_bytes) {
        std::size_t cut = result.content.size() - max_bytes;
        // Moves past UTF-8 continuation bytes (10xxxxxx) so the kept text starts on a character
        // boundary, possibly with fewer than max_bytes bytes.
        while (cut < result.content.size() &&
               (static_cast<unsigned char>(result.content[cut]) & 0xC0) == 0x80) {
            ++cut;
        }
        result.content.erase(0, cut);
    }
    return result;
}

std::string format_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = 1024 * 1024;
    if (bytes < kib) return fmt::format("{}B", bytes);
    // Whole kibibytes rounded down, so 1536 gives "1KB".
    if (bytes < mib) return fmt::format("{}KB", bytes / kib);
    // One decimal place, so 1572864 gives "1.5MB".
    return fmt::format("{:.1f}MB", static_cast<double>(bytes) / static_cast<double>(mib));
}

}  // namespace tools::truncate
