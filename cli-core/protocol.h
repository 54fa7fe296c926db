// The JSON-Lines protocol envelope: one request per input line, one response or event
// line per output line.
//
// `Request`, `Response` and `ErrorBody` are plain values owned by one thread at a time;
// only the finished text of a line crosses to the output writer.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <nlohmann/json.hpp>  // values held by the records
#include <optional>
#include <string>
#include <string_view>

namespace cli_core {

// Error codes shared by every request handler.
inline constexpr std::int32_t kUnknownMethod = -1;   // also refused by the runtime profile
inline constexpr std::int32_t kInvalidRequest = -2;  // unreadable line, bad params, unknown id
inline constexpr std::int32_t kHandlingFailed = -3;  // understood, failed while handling

// One input line. A missing or null "id"/"params" is absent.
struct Request {
    std::optional<std::string> id;
    std::string method;
    std::optional<nlohmann::json> params;
};

struct ErrorBody {
    std::int32_t code = 0;
    std::string message;
};

// One output line answering one request; exactly one of `result`, `result_text` and
// `error` is set.
struct Response {
    std::optional<std::string> id;
    std::optional<nlohmann::json> result;
    std::optional<ErrorBody> error;
    // A result already written as compact JSON: a large one is written in pieces and
    // never held as a tree.
    std::optional<std::string> result_text = std::nullopt;

    // A success. The result is converted to JSON by its own JSON form; a conversion that
    // fails becomes the error -3 "failed to serialize response result: …".
    template <typename T>
    static Response ok(std::optional<std::string> id, T&& result);

    static Response ok_text(std::optional<std::string> id, std::string json_text);

    static Response err(std::optional<std::string> id, std::int32_t code, std::string_view message);
};

// Reads one trimmed input line as a `Request`. Unreadable: not JSON, not an object, an id
// that is neither a string nor null, a missing or non-string method, one of the three
// keys repeated, a key repeated in any nested object (params included), or text after
// the object. The error is the reader's description.
[[nodiscard]] std::expected<Request, std::string> parse_request(std::string_view line);

// The compact line of a response: keys id, result|error ("result": null kept).
// A `result_text` becomes the line without being copied when the response is moved in.
std::string response_line(Response response);

// The compact line of an event: {"data"?, "event", "id"} in that (sorted) order.
std::string event_line(const std::optional<std::string>& id, std::string_view event,
                       const std::optional<nlohmann::json>& data);

// The error line of an agent request: {"error": {"code", "message"}, "id"}.
std::string agent_error_line(const std::optional<std::string>& id, std::int32_t code,
                             std::string_view message);

template <typename T>
Response Response::ok(std::optional<std::string> id, T&& result) {
    try {
        return Response{std::move(id), nlohmann::json(std::forward<T>(result)), std::nullopt};
    } catch (const std::exception& error) {
        return err(std::move(id), kHandlingFailed,
                   std::string("failed to serialize response result: ") + error.what());
    }
}

}  // namespace cli_core
