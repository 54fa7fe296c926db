/*
 * Builds the server-sent-event bodies that three model APIs stream, and serves scripted ones from
 * a FakeHttpServer. Each dialect pairs a path with two builders, one for a text reply and one for
 * a single tool call. Tests wrap the built strings in FakeResponses for FakeModel, whose handler
 * hands them out in order under mutex_.
 */
#include "testkit/fake_model.h"

namespace testkit {

namespace {

using nlohmann::json;

// Each frame becomes one "data:" line of compact JSON followed by a blank line, the SSE event
// separator.
std::string sse(const std::vector<json>& frames) {
    std::string body;
    for (const json& frame : frames) body += "data: " + frame.dump() + "\n\n";
    return body;
}

// The Anthropic form names each event with an "event:" line copied from the frame's own type
// field.
std::string anthropic_event(const json& frame) {
    return "event: " + frame["type"].get<std::string>() + "\ndata: " + frame.dump() + "\n\n";
}

// Emits message_start, then one content block (start, a single delta, stop), then message_delta
// with the stop reason, then message_stop. The token counts are fixed values.
std::string anthropic_reply(const json& block, const json& delta, const char* stop) {
    std::string body = anthropic_event(
        {{"type", "message_start"},
         {"message",
          {{"id", "msg"}, {"type", "message"}, {"role", "assistant"}, {"model", "m"},
           {"content", json::array()}, {"stop_reason", nullptr},
           {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}});
    body += anthropic_event({{"type", "content_block_start"}, {"index", 0}, {"content_block", block}});
    body += anthropic_event({{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}});
    body += anthropic_event({{"type", "content_block_stop"}, {"index", 0}});
    body += anthropic_event({{"type", "message_delta"},
                             {"delta", {{"stop_reason", stop}}},
                             {"usage", {{"output_tokens", 3}}}});
    return body + anthropic_event({{"type", "message_stop"}});
}

// One frame carries the delta with no finish reason, a second an empty delta with the finish
// reason, and "[DONE]" closes the stream.
std::string openai_reply(const json& delta, const char* finish) {
    return sse({{{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}}}},
                {{"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", finish}}}}}}) +
           "data: [DONE]\n\n";
}

std::string gemini_reply(const json& part) {
    return sse({{{"candidates",
                  {{{"content", {{"parts", {part}}, {"role", "model"}}},
                    {"finishReason", "STOP"},
                    {"index", 0}}}}}});
}

}  // namespace

const ModelDialect kAnthropicDialect{
    "anthropic", "/v1/messages",
    [](const std::string& text) {
        return anthropic_reply({{"type", "text"}, {"text", ""}},
                               {{"type", "text_delta"}, {"text", text}}, "end_turn");
    },
    [](const std::string& id, const std::string& name, const json& input) {
        // The whole serialized input goes out as a single partial_json delta, while the start
        // block's input stays an empty object.
        return anthropic_reply(
            {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", json::object()}},
            {{"type", "input_json_delta"}, {"partial_json", input.dump()}}, "tool_use");
    }};

const ModelDialect kOpenAiDialect{
    "openai-compatible", "/v1/chat/completions",
    [](const std::string& text) { return openai_reply({{"content", text}}, "stop"); },
    [](const std::string& id, const std::string& name, const json& input) {
        return openai_reply(
            {{"tool_calls",
              {{{"index", 0}, {"id", id}, {"type", "function"},
                {"function", {{"name", name}, {"arguments", input.dump()}}}}}}},
            "tool_calls");
    }};

const ModelDialect kGeminiDialect{
    "google", "/v1beta/models/m:streamGenerateContent",
    [](const std::string& text) { return gemini_reply({{"text", text}}); },
    [](const std::string&, const std::string& name, const json& input) {
        // The id is unused here; the input goes as a JSON object, not a serialized string.
        return gemini_reply({{"functionCall", {{"name", name}, {"args", input}}}});
    }};

FakeModel::FakeModel(const ModelDialect& dialect, std::vector<FakeResponse> replies)
    : replies_(std::move(replies)) {
    server.on("POST", dialect.path, [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        // next_ advances only on a scripted reply, so every request past the end gets the 500.
        if (next_ < replies_.size()) return replies_[next_++];
        return FakeResponse{500, {}, "(no more replies)"};
    });
}

std::vector<json> FakeModel::bodies() const {
    std::vector<json> out;
    // Every recorded request body is parsed, so a body that is not JSON makes json::parse throw.
    for (const auto& request : server.requests()) out.push_back(json::parse(request.body));
    return out;
}

}  // namespace testkit
