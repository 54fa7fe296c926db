// Reading the payloads of a service's event stream as its wire records: the parse
// rule for repeated keys, the ParseError of an unreadable payload, and the text of an
// error object sent inside a stream.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/error.h"
#include "ai/provider.h"
#include "ai/sse.h"
#include "platform/json_reader.h"
#include "platform/record_reader.h"

namespace ai {

// ParseError "Failed to parse SSE payload: {} — event: {} id: {} raw: {}".
LlmError payload_parse_error(std::string_view reader_message, const SsePayload& payload);

// Parse options that refuse a payload in which one of a record's own key names is given
// twice in one object ("duplicate field `x`"); other keys may repeat, the last winning.
platform::JsonParseOptions reject_repeated_keys(std::vector<std::string> record_keys);

// Parses payload data as one JSON value; the reader's message on failure.
platform::ReadResult<platform::Json> parse_payload_json(
    std::string_view data, const platform::JsonParseOptions& options = {});

// Reads one payload as a record with `read` and hands it to `apply`; an unreadable
// payload becomes a ParseError item instead.
template <class Read, class Apply>
void read_payload(const SsePayload& payload, const platform::JsonParseOptions& options, Read read,
                  Apply apply, std::vector<StreamEvent>& out) {
    auto json = parse_payload_json(payload.data, options);
    auto record = json ? read(*json) : decltype(read(*json))(std::unexpected(json.error()));
    if (!record) {
        out.emplace_back(Error{payload_parse_error(record.error(), payload)});
        return;
    }
    apply(*record);
}

// The error that a chunk record of a stream carries in its member "error" (absent or
// null: none), whose presence makes the rest of the record not matter: its "message"
// when that is a string, the value itself when it is a string, else its JSON text.
std::optional<std::string> chunk_error(const platform::Json& chunk);

}  // namespace ai
