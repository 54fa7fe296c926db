// Replacing every occurrence of a text within a text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with every occurrence of `from` replaced by `to`, found left to right; text
// that a replacement inserted is not searched again. REQUIRES: `from` is not empty.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace platform
