// The built-in system prompt that a chat run uses when the request brings none.
#pragma once

#include <string_view>

namespace config {

// 38 lines joined by line feeds, no line feed after the last; 2202 bytes of ASCII.
extern const std::string_view kDefaultSystemPrompt;

}  // namespace config
