/*
 * Shortens overlong lines for display and appends bracketed notices, counting characters as UTF-8
 * lead bytes. clip_line_for_display keeps a head and a tail joined by a clip marker. The other two
 * functions build the trailing notice text.
 */
#include "tools/display_text.h"

#include <fmt/format.h>

namespace tools {
namespace {

constexpr std::size_t kClippedHead = 700;
constexpr std::size_t kClippedTail = 300;

// A byte starts a character unless it has the form 10xxxxxx, the UTF-8 continuation pattern.
bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// The byte offset of character number `index` (or the end of `text`).
std::size_t offset_of_character(std::string_view text, std::size_t index) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        // The post-decrement counts down once per lead byte. In "héllo", where é is two bytes,
        // character 2 ('l') is at byte 3.
        if (starts_character(text[at]) && index-- == 0) return at;
    }
    return text.size();
}

}  // namespace

DisplayLine clip_line_for_display(std::string_view line) {
    const auto characters = static_cast<std::size_t>(std::ranges::count_if(line, starts_character));
    if (characters <= kLineDisplayLimit) return {std::string(line), false};
    const std::size_t head_end = offset_of_character(line, kClippedHead);
    // For a 1200-character line the head is characters 0–699 and the tail starts at character 900,
    // leaving exactly the last 300.
    const std::size_t tail_start = offset_of_character(line, characters - kClippedTail);
    return {fmt::format("{} …[line clipped]… {}", line.substr(0, head_end), line.substr(tail_start)),
            true};
}

std::string with_notices(std::string text, const std::vector<std::string>& notices) {
    if (notices.empty()) return text;
    return fmt::format("{}\n\n[{}]", text, fmt::join(notices, ". "));
}

std::string clipped_lines_notice(std::size_t count) {
    return fmt::format("{} long line(s) clipped to {} chars each", count, kLineDisplayLimit);
}

}  // namespace tools
