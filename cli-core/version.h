// The program's version, as "version", the stdio start-up log and --version show it.
#pragma once

#include <string_view>

namespace cli_core {

inline constexpr std::string_view kVersion = "0.2.1";

}  // namespace cli_core
