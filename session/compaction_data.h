// The summary that a session's last compaction produced, kept in one file beside the
// transcript ("<id>.compaction.json").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace session {

struct CompactionData {
    std::string summary;
    std::uint64_t covered_message_count = 0;  // as the caller gives it; not interpreted
    std::optional<std::string> updated_at;
    bool operator==(const CompactionData&) const = default;
};

// The file form: pretty, two-space indent, keys in field order, no final line feed.
std::string compaction_file_text(const CompactionData& data);

// Reads the file form (keys in any order, others ignored, none repeated), or the JSON
// reader's message.
[[nodiscard]] std::expected<CompactionData, std::string> parse_compaction_file(std::string_view text);

// The value form: {"covered_message_count", "summary", "updated_at" when present}.
platform::Json to_json(const CompactionData& data);

}  // namespace session
