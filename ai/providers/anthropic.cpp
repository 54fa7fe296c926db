#include "ai/providers/anthropic.h"

#include "ai/payload.h"
#include "ai/provider_request.h"
#include "ai/sse_stream.h"
#include "platform/url.h"

namespace ai {

namespace anthropic {

namespace {

constexpr std::string_view DEFAULT_BASE_URL = "https://api.anthropic.com";
// Block indices beyond this are refused as unreadable rather than filled.
constexpr std::uint32_t MAX_BLOCK_INDEX = 65535;

ReadResult<std::uint32_t> read_index(const Json& value) {
    const Json* member = find_member(value, "index", false);
    if (!member) return std::unexpected(missing_field("index"));
    auto index = read_u32(*member);
    if (!index) return index;
    if (*index > MAX_BLOCK_INDEX) {
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected a block index up to {}", *index,
                        MAX_BLOCK_INDEX));
    }
    return index;
}

ReadResult<Event::Usage> read_usage(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct AnthropicUsage"));
    Event::Usage usage;
    AI_READ(usage.input_tokens, optional_u32(value, "input_tokens"));
    AI_READ(usage.output_tokens, optional_u32(value, "output_tokens"));
    AI_READ(usage.cache_creation_input_tokens, optional_u32(value, "cache_creation_input_tokens"));
    AI_READ(usage.cache_read_input_tokens, optional_u32(value, "cache_read_input_tokens"));
    return usage;
}

StopReason stop_reason_from(std::string_view text) {
    if (text == "tool_use") return StopReason::ToolUse;
    if (text == "max_tokens") return StopReason::MaxTokens;
    if (text == "stop_sequence") return StopReason::StopSequence;
    return StopReason::EndTurn;
}

void ensure_index(std::vector<ContentBlock>& blocks, std::uint32_t index, ContentBlock block) {
    while (blocks.size() <= index) blocks.emplace_back(TextBlock{});
    blocks[index] = std::move(block);
}

}  // namespace

void process_payload(StreamState& state, const SsePayload& payload, std::vector<StreamEvent>& out) {
    // A repeat of one of the records' own keys makes a payload unreadable.
    static const platform::JsonParseOptions RECORD_KEYS = reject_repeated_keys(
        {"type", "index", "message", "content_block", "delta", "usage", "error", "id", "name",
         "input", "text", "thinking", "partial_json", "stop_reason", "input_tokens",
         "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"});
    read_payload(
        payload, RECORD_KEYS, read_event,
        [&](const Event& event) { process_event(state, event, out); }, out);
}

std::string request_url(const ProviderConfig& config) {
    return platform::join_url(config.base_url ? *config.base_url : DEFAULT_BASE_URL,
                              "/v1/messages");
}

platform::HeaderMap build_headers(const ProviderConfig& config) {
    platform::HeaderMap headers;
    if (platform::is_valid_header_value(config.api_key)) headers.set("x-api-key", config.api_key);
    headers.set("anthropic-version", "2023-06-01");
    headers.set("content-type", "application/json");
    add_extra_headers(headers, config.extra_headers);
    return headers;
}

platform::HttpRequest build_http_request(const ProviderConfig& config,
                                         const StreamOptions& options) {
    return json_post(request_url(config), build_headers(config), build_request_body(options));
}

Json build_request_body(const StreamOptions& options) {
    std::uint32_t max_tokens = options.max_tokens.value_or(DEFAULT_MAX_TOKENS);
    Json body{{"model", options.model}, {"stream", true}, {"messages", to_json(options.messages)}};
    if (options.system_prompt) body["system"] = *options.system_prompt;
    if (options.tools && !options.tools->empty()) body["tools"] = to_json(*options.tools);
    if (options.thinking_budget) {
        std::uint32_t budget = *options.thinking_budget;
        body["thinking"] = Json{{"budget_tokens", budget}, {"type", "enabled"}};
        std::uint32_t needed = budget + 4096;  // wraps like the unsigned 32-bit sum
        if (max_tokens < needed) max_tokens = needed;
    } else if (options.temperature) {
        body["temperature"] = temperature_json(*options.temperature);
    }
    body["max_tokens"] = max_tokens;
    return body;
}

ReadResult<Event> read_event(const Json& value) {
    if (!value.is_object())
        return std::unexpected(invalid_type(value, "internally tagged enum AnthropicEvent"));
    const Json* tag = find_member(value, "type", false);
    if (!tag) return std::unexpected(missing_field("type"));
    if (!tag->is_string()) return std::unexpected(invalid_type(*tag, "variant identifier"));
    const std::string& type = tag->get_ref<const std::string&>();
    Event event;
    if (type == "message_start") {
        event.type = Event::Type::MessageStart;
        const Json* message = nullptr;
        AI_READ(message, required_object(value, "message", "AnthropicMessageStart"));
        if (const Json* usage = find_member(*message, "usage"))
            AI_READ(event.start_usage, read_usage(*usage));
    } else if (type == "content_block_start") {
        event.type = Event::Type::ContentBlockStart;
        AI_READ(event.index, read_index(value));
        const Json* block = nullptr;
        AI_READ(block, required_object(value, "content_block", "AnthropicContentBlock"));
        AI_READ(event.block_type, required_string(*block, "type"));
        AI_READ(event.block_id, optional_string(*block, "id"));
        AI_READ(event.block_name, optional_string(*block, "name"));
        if (const Json* input = find_member(*block, "input")) event.block_input = *input;
    } else if (type == "content_block_delta") {
        event.type = Event::Type::ContentBlockDelta;
        AI_READ(event.index, read_index(value));
        const Json* delta = nullptr;
        AI_READ(delta, required_object(value, "delta", "AnthropicDelta"));
        AI_READ(event.delta_type, required_string(*delta, "type"));
        AI_READ(event.text, optional_string(*delta, "text"));
        AI_READ(event.thinking, optional_string(*delta, "thinking"));
        AI_READ(event.partial_json, optional_string(*delta, "partial_json"));
    } else if (type == "content_block_stop") {
        event.type = Event::Type::ContentBlockStop;
        AI_READ(event.index, read_index(value));
    } else if (type == "message_delta") {
        event.type = Event::Type::MessageDelta;
        const Json* delta = nullptr;
        AI_READ(delta, required_object(value, "delta", "AnthropicMessageDeltaPayload"));
        AI_READ(event.stop_reason, optional_string(*delta, "stop_reason"));
        if (const Json* usage = find_member(value, "usage")) {
            if (!usage->is_object())
                return std::unexpected(invalid_type(*usage, "struct AnthropicUsageDelta"));
            AI_READ(event.delta_output_tokens, optional_u32(*usage, "output_tokens"));
        }
    } else if (type == "message_stop") {
        event.type = Event::Type::MessageStop;
    } else if (type == "error") {
        event.type = Event::Type::Error;
        const Json* error = nullptr;
        AI_READ(error, required_object(value, "error", "AnthropicError"));
        AI_READ(event.error_message, optional_string(*error, "message"));
    } else if (type == "ping") {
        event.type = Event::Type::Ping;
    } else {
        return std::unexpected(unknown_variant(
            type, {"message_start", "content_block_start", "content_block_delta",
                   "content_block_stop", "message_delta", "message_stop", "error", "ping"}));
    }
    return event;
}

void process_event(StreamState& state, const Event& event, std::vector<StreamEvent>& out) {
    const std::uint32_t i = event.index;
    switch (event.type) {
        case Event::Type::MessageStart:
            if (event.start_usage) {
                const auto& u = *event.start_usage;
                state.usage = TokenUsage{u.input_tokens.value_or(0), u.output_tokens.value_or(0),
                                         u.cache_creation_input_tokens, u.cache_read_input_tokens};
            }
            break;
        case Event::Type::ContentBlockStart:
            if (event.block_type == "text") {
                ensure_index(state.blocks, i, TextBlock{});
            } else if (event.block_type == "thinking") {
                ensure_index(state.blocks, i, ThinkingBlock{});
            } else if (event.block_type == "tool_use") {
                ToolUseBlock block{event.block_id.value_or(""), event.block_name.value_or(""),
                                   event.block_input.value_or(Json::object())};
                out.emplace_back(ToolCallStart{block.id});
                out.emplace_back(ToolUseStart{block.id, block.name});
                ensure_index(state.blocks, i, std::move(block));
                if (state.tool_inputs.size() <= i) state.tool_inputs.resize(i + 1);
                state.tool_inputs[i].clear();
            }
            break;
        case Event::Type::ContentBlockDelta: {
            ContentBlock* block = i < state.blocks.size() ? &state.blocks[i] : nullptr;
            if (event.delta_type == "text_delta" && event.text) {
                if (auto* text = block ? std::get_if<TextBlock>(block) : nullptr)
                    text->text += *event.text;
                out.emplace_back(TextDelta{*event.text});
            } else if (event.delta_type == "thinking_delta" && event.thinking) {
                if (auto* thinking = block ? std::get_if<ThinkingBlock>(block) : nullptr) {
                    thinking->thinking += *event.thinking;
                }
                out.emplace_back(ThinkingDelta{*event.thinking});
            } else if (event.delta_type == "input_json_delta" && event.partial_json) {
                if (i < state.tool_inputs.size()) state.tool_inputs[i] += *event.partial_json;
                auto* tool = block ? std::get_if<ToolUseBlock>(block) : nullptr;
                out.emplace_back(
                    ToolInputDelta{tool ? tool->id : std::string(), *event.partial_json});
            }
            break;
        }
        case Event::Type::ContentBlockStop:
            if (i < state.tool_inputs.size() && !state.tool_inputs[i].empty()) {
                auto parsed = parse_payload_json(state.tool_inputs[i]);
                auto* tool =
                    i < state.blocks.size() ? std::get_if<ToolUseBlock>(&state.blocks[i]) : nullptr;
                if (parsed && tool) tool->input = std::move(*parsed);
            }
            break;
        case Event::Type::MessageDelta:
            if (event.stop_reason) state.stop_reason = stop_reason_from(*event.stop_reason);
            if (event.delta_output_tokens) state.usage.output_tokens = *event.delta_output_tokens;
            break;
        case Event::Type::Error:
            out.emplace_back(
                Error{LlmError::stream_error(event.error_message.value_or("Unknown error"))});
            break;
        case Event::Type::MessageStop:
        case Event::Type::Ping:
            break;
    }
}

AssistantMessage StreamState::into_message() {
    return AssistantMessage{std::move(blocks), stop_reason, usage};
}

}  // namespace anthropic

std::unique_ptr<EventStream> AnthropicProvider::stream(StreamOptions options) const {
    return make_state_stream<anthropic::StreamState>(client_, config_, std::move(options),
                                                     anthropic::build_http_request);
}

}  // namespace ai
