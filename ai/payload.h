// Reading the payloads of a service's event stream as its wire records: the parse
// rule for repeated keys, the ParseError of an unreadable payload, and the text of an
// error object sent inside a stream.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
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

// A record all of whose fields are optional (absent or null: none): the field named
// names[i] is read into the member fields[i] of T.
template <class T, class... Values>
platform::ReadResult<T> read_optional_record(const platform::Json& value,
                                             std::string_view expecting,
                                             std::span<const std::string_view> names,
                                             std::optional<Values> T::*... fields) {
    platform::RecordReader record(value, expecting, names);
    T out{};
    std::size_t next = 0;
    (record.optional(names[next++], out.*fields), ...);
    return record.finish(std::move(out));
}

// The error that a chunk record of a stream carries in its member "error" (absent or
// null: none), whose presence makes the rest of the record not matter: its "message"
// when that is a string, the value itself when it is a string, else its JSON text.
std::optional<std::string> chunk_error(const platform::Json& chunk);

}  // namespace ai
