// The commented "config.toml" written when the file is missing.
#pragma once

#include <string_view>

namespace config {

// 32 lines, each ended by a line feed; 977 bytes of UTF-8. Its active part (the tables
// defaults and compaction) reads as exactly the default configuration.
extern const std::string_view kDefaultConfigTemplate;

}  // namespace config
