// The debug form of a text, as messages quote a value given by the user.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` in double quotes with '"', '\\', line feed, carriage return, tab and NUL
// escaped as \" \\ \n \r \t \0 and the other control characters (U+0001–U+001F,
// U+007F–U+009F) as \u{hex}; every other character stays as it is. Invalid UTF-8
// reads as U+FFFD.
std::string debug_quoted(std::string_view text);

}  // namespace platform
