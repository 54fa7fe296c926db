/*
 * Turns stream payloads into records or ParseErrors. parse_payload_json parses with options such
 * as those from reject_repeated_keys, and chunk_error pulls the error text out of a parsed chunk.
 */
#include "ai/payload.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/json_writer.h"

namespace ai {

LlmError payload_parse_error(std::string_view reader_message, const SsePayload& payload) {
    return LlmError::parse_error(
        fmt::format("Failed to parse SSE payload: {} \u2014 event: {} id: {} raw: {}",
                    reader_message, payload.event, payload.id, payload.data));
}

platform::JsonParseOptions reject_repeated_keys(std::vector<std::string> record_keys) {
    // Sorted once so the callback can look each key up by binary search; the callback ignores its
    // first argument.
    std::sort(record_keys.begin(), record_keys.end());
    return platform::JsonParseOptions{
        [keys = std::move(record_keys)](std::size_t, std::string_view key) {
            return std::binary_search(keys.begin(), keys.end(), key);
        }};
}

platform::ReadResult<platform::Json> parse_payload_json(std::string_view data,
                                                        const platform::JsonParseOptions& options) {
    auto json = platform::parse_json(data, options);
    // Only the reader's message is kept, as the failure text.
    if (!json) return std::unexpected(std::move(json.error().message));
    return std::move(*json);
}

std::optional<std::string> chunk_error(const platform::Json& chunk) {
    static constexpr std::string_view FIELDS[] = {"error"};
    platform::RecordReader record(chunk, "struct StreamChunk", FIELDS);
    std::optional<platform::Json> error;
    record.optional("error", error);
    if (!error) return std::nullopt;
    if (error->is_string()) return error->get<std::string>();
    if (error->is_object()) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string()) return message->get<std::string>();
    }
    // Any other value is written back as JSON text: {"error":{"code":5}} gives {"code":5}, and an
    // object whose "message" is not a string is written whole.
    return platform::write_json(*error);
}

}  // namespace ai
