/*
 * Clips overlong lines and formats notices, counting characters through platform::count_chars and
 * cutting through platform::cut_to_chars. The head and tail are string views into `line`, and only
 * the formatted result is copied.
 */
#include "tools/files/display_text.h"

#include <fmt/format.h>

#include "platform/unicode.h"

namespace tools {
namespace {

constexpr std::size_t kClippedHead = 700;
constexpr std::size_t kClippedTail = 300;

}  // namespace

DisplayLine clip_line_for_display(std::string_view line) {
    const std::size_t characters = platform::count_chars(line);
    if (characters <= kLineDisplayLimit) return {std::string(line), false};
    const std::string_view head = platform::cut_to_chars(line, kClippedHead);
    const std::string_view tail =
        line.substr(platform::cut_to_chars(line, characters - kClippedTail).size());
    return {fmt::format("{} …[line clipped]… {}", head, tail), true};
}

std::string with_notices(std::string text, const std::vector<std::string>& notices) {
    if (notices.empty()) return text;
    return fmt::format("{}\n\n[{}]", text, fmt::join(notices, ". "));
}

std::string clipped_lines_notice(std::size_t count) {
    return fmt::format("{} long line(s) clipped to {} chars each", count, kLineDisplayLimit);
}

}  // namespace tools
