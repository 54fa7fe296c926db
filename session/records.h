// The records of a session: the transcript line as stored, the typed record handed to
// callers, and the listing entry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ai/types.h"
#include "platform/json.h"

namespace session {

// One line of a transcript. `message` is the transcript JSON form of a message, with
// referenced images reduced to their reference.
struct StoredSessionRecord {
    std::optional<std::string> record_id;
    std::string ts;
    platform::Json message;
};

// Appends `record` as one compact line, keys "record_id" (left out when absent), "ts",
// "message" in that order, the message with sorted keys, and a line feed.
void append_record_line(std::string& out, const StoredSessionRecord& record);

// One non-blank line of a transcript as a rewrite keeps it: a record, or the exact
// bytes of a line that does not read as one (kept in place, never dropped).
struct TranscriptLine {
    std::optional<StoredSessionRecord> record;
    std::string damaged;  // the line's bytes without its line feed; empty for a record
};

// Appends the record's line, or the damaged bytes and a line feed.
void append_transcript_line(std::string& out, const TranscriptLine& line);

// Reads one transcript line (keys in any order, others ignored, none repeated), or the
// JSON reader's message.
[[nodiscard]] std::expected<StoredSessionRecord, std::string> parse_record_line(
    std::string_view line);

// The string "ts" of a line that is a JSON object, ignoring its other keys; none when
// the line is not such an object.
std::optional<std::string> read_record_header_ts(std::string_view line);

// A record as the store hands it out, images restored inline.
struct SessionRecord {
    std::optional<std::string> record_id;
    std::string ts;
    ai::Message message;
};

// {"message", "record_id" (when present), "ts"}.
platform::Json to_json(const SessionRecord& record);

// One entry of a session listing.
struct SessionMeta {
    std::string session_id;
    std::string created_at;
    std::string updated_at;
    std::uint64_t message_count = 0;
    bool operator==(const SessionMeta&) const = default;
};

// {"created_at", "message_count", "session_id", "updated_at"}.
platform::Json to_json(const SessionMeta& meta);

}  // namespace session
