// Building URLs from parts.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with every byte other than A-Z a-z 0-9 - . _ ~ written as %XX, for a path
// segment or a query value.
std::string percent_encode(std::string_view text);

// `base` with every trailing "/" removed, then `path`.
std::string join_url(std::string_view base, std::string_view path);

}  // namespace platform
