// The glob matcher of the permission policy: whole paths, compared byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace tools::policy {

// True when `pattern` matches the whole of `path`. Segments are separated by "/" (a
// run of slashes counts as one, a trailing one is ignored).
// "*" matches any run of characters within one segment, "?" one character (never
// "/"); a segment "**" matches any number of whole segments, at least one when it
// is the pattern's last segment (so "dir/**" does not match "dir" itself); a
// backslash makes the next character literal; everything else matches itself.
bool glob_matches(std::string_view pattern, std::string_view path);

// `text` with every glob metacharacter escaped, so that inserted into a pattern it
// matches only itself.
std::string glob_escape(std::string_view text);

}  // namespace tools::policy
