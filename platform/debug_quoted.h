// A text in the quoted form that messages show a user-supplied string in.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` in double quotes, with quotes and backslashes escaped by a backslash, line
// feed, carriage return, tab and NUL as \n \r \t \0, and the other control characters
// as \u{hex}; everything else, invalid UTF-8 decoded as U+FFFD, stands as it is.
std::string debug_quoted(std::string_view text);

}  // namespace platform
