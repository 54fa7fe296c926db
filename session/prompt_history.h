// Prompt history: stepping through the prompts a user sent in any session of a
// sessions directory, older or newer, one request at a time. The cursor carries the
// whole position: a session id and the byte offset of the prompt's line.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/json.h"
#include "platform/record_reader.h"
#include "session/error.h"

namespace session {

enum class PromptHistoryDirection { Older, Newer };

struct PromptHistoryCursor {
    std::string session_id;
    std::uint64_t offset = 0;  // first byte of the prompt's line in the transcript
    bool operator==(const PromptHistoryCursor&) const = default;
};

struct PromptHistoryEntry {
    std::string value;
    PromptHistoryCursor cursor;
    bool operator==(const PromptHistoryEntry&) const = default;
};

// What the host adds to one user message in the side file "<id>.meta.json".
struct PromptHistoryMessageSupplement {
    std::optional<std::string> display_text;  // "displayText"
};

// The side file: record id to supplement ("messages").
struct PromptHistorySessionMeta {
    std::map<std::string, PromptHistoryMessageSupplement> messages;
};

// The inputs of one step.
struct PromptHistoryStepInput {
    PromptHistoryDirection direction = PromptHistoryDirection::Older;
    std::optional<std::string> start_session_id;
    std::optional<std::string> stop_session_id;
    std::optional<std::string> skip_value;
    std::optional<PromptHistoryCursor> cursor;
};

platform::ReadResult<PromptHistoryDirection> read_json(const platform::Json& value,
                                                       std::type_identity<PromptHistoryDirection>);
platform::ReadResult<PromptHistoryCursor> read_json(const platform::Json& value,
                                                    std::type_identity<PromptHistoryCursor>);
// {"cursor": {"offset", "session_id"}, "value"}.
platform::Json to_json(const PromptHistoryEntry& entry);

// The side file's text as a session meta; anything unreadable gives an empty one.
PromptHistorySessionMeta parse_prompt_history_meta(std::string_view text);

// The prompt a transcript line shows in the history: none for a blank line, a line
// that is not a user message, or a user message without text; the side file's display
// text replaces the stored text. A line that is not a record is the Deserialize error.
[[nodiscard]] std::expected<std::optional<std::string>, SessionError> parse_prompt_history_value(
    std::string_view line, const PromptHistorySessionMeta& meta);

// Reads a file line by line from a position towards its start, in chunks of 8192 bytes
// (larger only while one line is longer than that); holds one partial line and one chunk.
class ReverseLineReader {
public:
    // Starts at the smaller of `start` and the file's length. Fails with an errno.
    [[nodiscard]] static std::expected<ReverseLineReader, int> open(int fd, std::uint64_t start);

    // The line before the current position (without its line feed and a carriage
    // return before it) and the offset of its first byte; none at the start of the
    // file. Fails with an errno (EIO when the file became shorter).
    [[nodiscard]] std::expected<std::optional<std::pair<std::string, std::uint64_t>>, int> next_line();

private:
    ReverseLineReader(int fd, std::uint64_t pos) : fd_(fd), pos_(pos) {}

    int fd_;             // not owned
    std::uint64_t pos_;  // bytes before it are unread
    std::string buffer_;  // bytes from pos_ not yet handed out
};

}  // namespace session
