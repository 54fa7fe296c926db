// Shaping tool output for the model: long lines shortened in the middle, and
// bracketed notices after the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tools {

// Lines of more than this many characters are clipped.
inline constexpr std::size_t kLineDisplayLimit = 1000;

struct DisplayLine {
    std::string text;
    bool clipped = false;
};

// `line` unchanged when it has at most 1000 characters (Unicode scalar values of
// UTF-8 text); otherwise its first 700 characters, " …[line clipped]… " and its
// last 300, never cut inside a character.
DisplayLine clip_line_for_display(std::string_view line);

// `text`, then, when there are notices, a blank line and the notices joined
// with ". " in square brackets.
std::string with_notices(std::string text, const std::vector<std::string>& notices);

// "{count} long line(s) clipped to 1000 chars each".
std::string clipped_lines_notice(std::size_t count);

}  // namespace tools
