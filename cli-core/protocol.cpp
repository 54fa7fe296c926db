/*
 * Reads request lines into `Request` values and writes responses, events and agent errors as
 * compact single-line JSON. `parse_request` lets the parser refuse repeated keys, then checks the
 * id and method and keeps params unless they are absent or null. `response_line` builds its text
 * by hand, so a pre-written `result_text` is reused in place rather than parsed again. Events and
 * agent errors go through the JSON writer. A missing id is written as null.
 */
#include "cli-core/protocol.h"


#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/record_reader.h"

namespace cli_core {
namespace {

// An absent id still writes its key, as `"id":null`.
nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Reads an optional string field: absent and null are "none", anything else but a string
// makes the request unreadable.
std::expected<std::optional<std::string>, std::string> read_optional_text(
    const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
        return std::unexpected(platform::invalid_type_message(*found, "a string"));
    }
    return found->get<std::string>();
}

}  // namespace

// The text is spliced into the line unchecked, so it must already be compact, valid JSON.
Response Response::ok_text(std::optional<std::string> id, std::string json_text) {
    return Response{std::move(id), std::nullopt, std::nullopt, std::move(json_text)};
}

Response Response::err(std::optional<std::string> id, std::int32_t code, std::string_view message) {
    return Response{std::move(id), std::nullopt, ErrorBody{code, std::string(message)}};
}

std::expected<Request, std::string> parse_request(std::string_view line) {
    // The envelope's own keys once only (others are ignored, also when repeated); below
    // the top no key twice, at any depth, since a request must not say two things.
    static const platform::JsonParseOptions options{
        [envelope = platform::reject_top_level_duplicates({"id", "method", "params"})](
            std::size_t depth, std::string_view key) { return depth > 0 || envelope(depth, key); }};
    // A parser failure, including a refused duplicate key, becomes the caller's error text
    // unchanged.
    auto parsed = platform::parse_json(line, options);
    if (!parsed) return std::unexpected(std::move(parsed.error().message));
    nlohmann::json& value = *parsed;
    // An array, string or number at the top level is refused before any field is read.
    if (!value.is_object()) {
        return std::unexpected(platform::invalid_type_message(value, "struct Request"));
    }
    auto id = read_optional_text(value, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    const auto method = value.find("method");
    if (method == value.end()) return std::unexpected(platform::missing_field_message("method"));
    if (!method->is_string())
        return std::unexpected(platform::invalid_type_message(*method, "a string"));
    Request request{std::move(*id), method->get<std::string>(), std::nullopt};
    const auto params = value.find("params");
    // A JSON null is treated as absent, so handlers never receive a null params value.
    if (params != value.end() && !params->is_null()) request.params = std::move(*params);
    return request;
}

// Taken by value, so a moved-in `result_text` is reused as the line's buffer.
std::string response_line(Response response) {
    // For example, id "7" gives `{"id":"7"` and no id gives `{"id":null`.
    const std::string head = "{\"id\":" + platform::write_json(optional_text(response.id));
    std::string line;
    if (response.result_text) {
        // A large page becomes the line where it stands.
        line = std::move(*response.result_text);
        // This inserts the head at the front. For example, text `[1]` and id "7" become
        // `{"id":"7","result":[1]`.
        line.insert(0, head + ",\"result\":");
    } else {
        line = head;
    }
    // A result holding JSON null is still written, giving `"result":null`.
    if (response.result) {
        line += ",\"result\":";
        platform::append_json(line, *response.result);  // no second copy of a large result
    }
    if (response.error) {
        line += ",\"error\":{\"code\":" + std::to_string(response.error->code) +
                ",\"message\":" + platform::write_json(nlohmann::json(response.error->message)) +
                "}";
    }
    // This closes the object opened by `head`.
    line += '}';
    return line;
}

std::string event_line(const std::optional<std::string>& id, std::string_view event,
                       const std::optional<nlohmann::json>& data) {
    // nlohmann's default object sorts its keys, which gives the order data, event, id.
    nlohmann::json line = {{"event", event}, {"id", optional_text(id)}};
    if (data) line["data"] = *data;
    return platform::write_json(line);
}

std::string agent_error_line(const std::optional<std::string>& id, std::int32_t code,
                             std::string_view message) {
    return platform::write_json(nlohmann::json{{"error", {{"code", code}, {"message", message}}},
                                               {"id", optional_text(id)}});
}

}  // namespace cli_core
