// Server-sent-event framing of a model response body: an incremental event parser
// (lines, "event:", "data:", "id:", "retry:", comments, multi-line data) and the
// payload sequence that the adapters read, ending at "[DONE]", at the end of the
// body, or at the first failure of the body.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/utf8_stream.h"

namespace ai {

struct SsePayload {
    std::string event;  // "message" when the event named none
    std::string data;
    std::string id;  // the last event id in force; empty before the first
    std::optional<std::chrono::milliseconds> retry;  // announced by this event only
    bool operator==(const SsePayload&) const = default;
};

// Splits text into events as the event-stream standard says. Text may arrive in
// pieces split anywhere (a CR LF pair included). Not thread-safe.
class SseParser {
public:
    // Parses `text`, appending every dispatched event to `out`.
    void feed(std::string_view text, std::vector<SsePayload>& out);

private:
    void line(std::string_view text, std::vector<SsePayload>& out);
    void dispatch(std::vector<SsePayload>& out);

    std::string partial_line_;
    bool skip_lf_ = false;  // the last piece ended with CR
    bool started_ = false;  // a leading byte-order mark was checked
    std::string event_type_;
    std::string data_;
    std::string last_id_;
    std::optional<std::chrono::milliseconds> retry_;
};

// A failure of the response body.
struct SseFailure {
    std::string message;
    bool cancelled = false;  // the request's token fired while reading
    bool operator==(const SseFailure&) const = default;
};

using SseItem = std::variant<SsePayload, SseFailure>;

// Pulls body pieces from `source` (nullopt at the end of the body) and yields payloads
// one at a time: failures of the body and invalid UTF-8 (validated across pieces) end
// the sequence after one failure item; data that trims to "[DONE]" ends it silently.
class SsePayloadStream {
public:
    using ChunkSource = std::function<std::expected<std::optional<std::string>, SseFailure>()>;

    explicit SsePayloadStream(ChunkSource source) : source_(std::move(source)) {}

    // The next item, or nullopt once the sequence has ended.
    std::optional<SseItem> next();

private:
    void accept(std::vector<SsePayload>& events);

    ChunkSource source_;
    SseParser parser_;
    platform::Utf8StreamValidator utf8_;
    std::deque<SseItem> ready_;
    std::vector<SsePayload> scratch_;
    std::string valid_;
    bool finished_ = false;
};

}  // namespace ai
