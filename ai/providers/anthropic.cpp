/*
 * Turns stream options into one streaming POST to the messages endpoint and folds the server-sent
 * event records of the reply into an assistant message. Each payload goes through process_payload,
 * which reads it with read_event and hands the resulting Event to process_event. read_event reads
 * the tag first, then the fields of that variant, then checks the block index. process_event
 * updates one StreamState for the whole stream (blocks by index, tool input text by index, usage
 * and stop reason) and appends the items to emit. into_message moves the blocks out of that state,
 * so it belongs at the end of the stream.
 */
#include "ai/providers/anthropic.h"

#include "ai/payload.h"
#include "ai/provider_request.h"
#include "ai/sse_stream.h"
#include "platform/record_form.h"
#include "platform/url.h"

namespace ai {

namespace anthropic {

namespace {

// Used only when the settings carry no base_url.
constexpr std::string_view DEFAULT_BASE_URL = "https://api.anthropic.com";
// Block indices beyond this are refused as unreadable rather than filled.
constexpr std::uint32_t MAX_BLOCK_INDEX = 65535;

// Only the three listed texts have their own StopReason; every other text, known or not, yields
// EndTurn.
StopReason stop_reason_from(std::string_view text) {
    if (text == "tool_use") return StopReason::ToolUse;
    if (text == "max_tokens") return StopReason::MaxTokens;
    if (text == "stop_sequence") return StopReason::StopSequence;
    return StopReason::EndTurn;
}

// Places block at index, first padding the vector with empty TextBlocks so every lower index
// exists. For example, blocks of size 1 and index 3 grows to size 4: slots 1 and 2 hold empty text
// and slot 3 holds the new block. An existing slot is overwritten. The MAX_BLOCK_INDEX check in
// read_event bounds this growth to 65536 entries.
void ensure_index(std::vector<ContentBlock>& blocks, std::uint32_t index, ContentBlock block) {
    while (blocks.size() <= index) blocks.emplace_back(TextBlock{});
    blocks[index] = std::move(block);
}

}  // namespace

// The options are a function-local static, built on the first call and shared by every later
// stream. The key list covers the keys of every nested record of every event type, not only the
// top level.
void process_payload(StreamState& state, const SsePayload& payload, std::vector<StreamEvent>& out) {
    // A repeat of one of the records' own keys makes a payload unreadable.
    static const platform::JsonParseOptions RECORD_KEYS = reject_repeated_keys(
        {"type", "index", "message", "content_block", "delta", "usage", "error", "id", "name",
         "input", "text", "thinking", "partial_json", "stop_reason", "input_tokens",
         "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"});
    // A payload that reads as an Event is applied to state through the lambda; out receives both
    // what process_event emits and any read failure.
    read_payload(
        payload, RECORD_KEYS, read_event,
        [&](const Event& event) { process_event(state, event, out); }, out);
}

std::string request_url(const ProviderConfig& config) {
    // Only an absent base_url falls back to the default; any set value replaces it entirely.
    return platform::join_url(config.base_url ? *config.base_url : DEFAULT_BASE_URL,
                              "/v1/messages");
}

platform::HeaderMap build_headers(const ProviderConfig& config) {
    platform::HeaderMap headers;
    // An API key that is not a valid header value is left out, so the request then goes without
    // x-api-key.
    if (platform::is_valid_header_value(config.api_key)) headers.set("x-api-key", config.api_key);
    headers.set("anthropic-version", "2023-06-01");
    headers.set("content-type", "application/json");
    add_extra_headers(headers, config.extra_headers);
    return headers;
}

platform::HttpRequest build_http_request(const ProviderConfig& config,
                                         const StreamOptions& options) {
    // The body depends on the options alone; the URL and headers depend on the settings alone.
    return json_post(request_url(config), build_headers(config), build_request_body(options));
}

Json build_request_body(const StreamOptions& options) {
    // DEFAULT_MAX_TOKENS applies only when the options give no limit, and the thinking branch
    // below may still raise the value.
    std::uint32_t max_tokens = options.max_tokens.value_or(DEFAULT_MAX_TOKENS);
    // stream is always true, since the reply is read as server-sent events through
    // process_payload.
    Json body{{"model", options.model}, {"stream", true}, {"messages", to_json(options.messages)}};
    if (options.system_prompt) body["system"] = *options.system_prompt;
    // An empty tool list counts as no tools, and the key is omitted.
    if (options.tools && !options.tools->empty()) body["tools"] = to_json(*options.tools);
    // Thinking and temperature exclude each other here, so with a thinking budget the temperature
    // is dropped even when set. max_tokens is lifted to at least budget + 4096: budget 10000 with
    // max_tokens 8000 sends 14096, while max_tokens 20000 stays as it is.
    if (options.thinking_budget) {
        std::uint32_t budget = *options.thinking_budget;
        body["thinking"] = Json{{"budget_tokens", budget}, {"type", "enabled"}};
        std::uint32_t needed = budget + 4096;  // wraps like the unsigned 32-bit sum
        if (max_tokens < needed) max_tokens = needed;
    } else if (options.temperature) {
        body["temperature"] = temperature_json(*options.temperature);
    }
    // Written last so that it carries any raise from the thinking budget.
    body["max_tokens"] = max_tokens;
    return body;
}

// Read by the records below that hold it.
ReadResult<Event::Usage> read_json(const Json& value, std::type_identity<Event::Usage>) {
    // All four counts are optional. A count missing from the record stays empty here, and
    // process_event decides what it falls back to.
    static constexpr platform::RecordForm form{
        "struct AnthropicUsage",
        platform::optional_field("input_tokens", &Event::Usage::input_tokens),
        platform::optional_field("output_tokens", &Event::Usage::output_tokens),
        platform::optional_field("cache_creation_input_tokens",
                                 &Event::Usage::cache_creation_input_tokens),
        platform::optional_field("cache_read_input_tokens",
                                 &Event::Usage::cache_read_input_tokens)};
    return form.read(value);
}

namespace {

// The nested wire records of the events, as the service sends them.
struct MessageStart {
    // Only usage is taken from the message object of message_start.
    std::optional<Event::Usage> usage;
};
// type is required. id, name and input are only used when process_event meets a tool_use block.
struct ContentBlockRecord {
    std::string type;
    std::optional<std::string> id, name;
    std::optional<Json> input;
};
// type names the delta kind, and process_event uses only the one text field that matches it.
struct DeltaRecord {
    std::string type;
    std::optional<std::string> text, thinking, partial_json;
};
struct MessageDeltaPayload {
    std::optional<std::string> stop_reason;
};
// The optional usage of message_delta; its output count replaces the one from message_start.
struct UsageDelta {
    std::optional<std::uint32_t> output_tokens;
};
// A missing message becomes "Unknown error" in process_event.
struct ErrorRecord {
    std::optional<std::string> message;
};

ReadResult<MessageStart> read_json(const Json& value, std::type_identity<MessageStart>) {
    static constexpr platform::RecordForm form{
        "struct AnthropicMessageStart", platform::optional_field("usage", &MessageStart::usage)};
    return form.read(value);
}

ReadResult<ContentBlockRecord> read_json(const Json& value,
                                         std::type_identity<ContentBlockRecord>) {
    static constexpr platform::RecordForm form{
        "struct AnthropicContentBlock", platform::required_field("type", &ContentBlockRecord::type),
        platform::optional_field("id", &ContentBlockRecord::id),
        platform::optional_field("name", &ContentBlockRecord::name),
        platform::optional_field("input", &ContentBlockRecord::input)};
    return form.read(value);
}

ReadResult<DeltaRecord> read_json(const Json& value, std::type_identity<DeltaRecord>) {
    static constexpr platform::RecordForm form{
        "struct AnthropicDelta", platform::required_field("type", &DeltaRecord::type),
        platform::optional_field("text", &DeltaRecord::text),
        platform::optional_field("thinking", &DeltaRecord::thinking),
        platform::optional_field("partial_json", &DeltaRecord::partial_json)};
    return form.read(value);
}

ReadResult<MessageDeltaPayload> read_json(const Json& value,
                                          std::type_identity<MessageDeltaPayload>) {
    static constexpr platform::RecordForm form{
        "struct AnthropicMessageDeltaPayload",
        platform::optional_field("stop_reason", &MessageDeltaPayload::stop_reason)};
    return form.read(value);
}

ReadResult<UsageDelta> read_json(const Json& value, std::type_identity<UsageDelta>) {
    static constexpr platform::RecordForm form{
        "struct AnthropicUsageDelta",
        platform::optional_field("output_tokens", &UsageDelta::output_tokens)};
    return form.read(value);
}

ReadResult<ErrorRecord> read_json(const Json& value, std::type_identity<ErrorRecord>) {
    static constexpr platform::RecordForm form{
        "struct AnthropicError", platform::optional_field("message", &ErrorRecord::message)};
    return form.read(value);
}

// The block index of an event; indices beyond MAX_BLOCK_INDEX are refused as
// unreadable rather than filled.
ReadResult<void> check_index(std::uint32_t index) {
    // Events that carry no index keep the default 0 and always pass.
    if (index <= MAX_BLOCK_INDEX) return {};
    return std::unexpected(fmt::format(
        "invalid value: integer `{}`, expected a block index up to {}", index, MAX_BLOCK_INDEX));
}

// The order matches Event::Type member for member. read_event casts the tag read against this list
// straight to Event::Type, so reordering either one would mislabel events.
constexpr std::string_view EVENT_TYPES[] = {"message_start",
                                            "content_block_start",
                                            "content_block_delta",
                                            "content_block_stop",
                                            "message_delta",
                                            "message_stop",
                                            "error",
                                            "ping"};

// The fields of the event's variant, read from the event's own object.
ReadResult<void> read_variant_fields(const Json& value, Event& event) {
    // Each case names the fields its variant may carry and copies them into the flat Event. The
    // copies happen before finish reports any error, which does no harm because read_event
    // discards the event on failure.
    switch (event.type) {
        case Event::Type::MessageStart: {
            static constexpr std::string_view FIELDS[] = {"message"};
            platform::RecordReader record(value, "struct variant MessageStart", FIELDS);
            MessageStart start;
            record.required("message", start);
            event.start_usage = std::move(start.usage);
            return record.finish();
        }
        case Event::Type::ContentBlockStart: {
            static constexpr std::string_view FIELDS[] = {"index", "content_block"};
            platform::RecordReader record(value, "struct variant ContentBlockStart", FIELDS);
            ContentBlockRecord block;
            record.required("index", event.index);
            record.required("content_block", block);
            // Only content_block_start fills the block_* members; every other event leaves them
            // empty.
            event.block_type = std::move(block.type);
            event.block_id = std::move(block.id);
            event.block_name = std::move(block.name);
            event.block_input = std::move(block.input);
            return record.finish();
        }
        case Event::Type::ContentBlockDelta: {
            static constexpr std::string_view FIELDS[] = {"index", "delta"};
            platform::RecordReader record(value, "struct variant ContentBlockDelta", FIELDS);
            DeltaRecord delta;
            record.required("index", event.index);
            record.required("delta", delta);
            event.delta_type = std::move(delta.type);
            event.text = std::move(delta.text);
            event.thinking = std::move(delta.thinking);
            event.partial_json = std::move(delta.partial_json);
            return record.finish();
        }
        case Event::Type::ContentBlockStop: {
            static constexpr std::string_view FIELDS[] = {"index"};
            platform::RecordReader record(value, "struct variant ContentBlockStop", FIELDS);
            record.required("index", event.index);
            return record.finish();
        }
        case Event::Type::MessageDelta: {
            static constexpr std::string_view FIELDS[] = {"delta", "usage"};
            platform::RecordReader record(value, "struct variant MessageDelta", FIELDS);
            MessageDeltaPayload delta;
            std::optional<UsageDelta> usage;
            record.required("delta", delta);
            // usage may be absent. Then delta_output_tokens stays empty, and process_event keeps
            // the output count it already has.
            record.optional("usage", usage);
            event.stop_reason = std::move(delta.stop_reason);
            if (usage) event.delta_output_tokens = usage->output_tokens;
            return record.finish();
        }
        case Event::Type::Error: {
            static constexpr std::string_view FIELDS[] = {"error"};
            platform::RecordReader record(value, "struct variant Error", FIELDS);
            ErrorRecord error;
            record.required("error", error);
            event.error_message = std::move(error.message);
            return record.finish();
        }
        // These carry nothing beyond their type, so no fields are read.
        case Event::Type::MessageStop:
        case Event::Type::Ping:
            return {};
    }
    // Reached only for a Type value outside the enumerators.
    return {};
}

}  // namespace

// The tag must read first because it selects which fields are read. The index check comes last so
// that it sees the index the variant filled in.
ReadResult<Event> read_event(const Json& value) {
    auto tag =
        platform::read_tag(value, "type", EVENT_TYPES, "internally tagged enum AnthropicEvent");
    if (!tag) return std::unexpected(std::move(tag.error()));
    Event event;
    // Relies on EVENT_TYPES and Event::Type sharing one order.
    event.type = static_cast<Event::Type>(*tag);
    if (auto read = read_variant_fields(value, event); !read)
        return std::unexpected(std::move(read.error()));
    if (auto index = check_index(event.index); !index)
        return std::unexpected(std::move(index.error()));
    return event;
}

void process_event(StreamState& state, const Event& event, std::vector<StreamEvent>& out) {
    const std::uint32_t i = event.index;
    switch (event.type) {
        case Event::Type::MessageStart:
            // Missing input or output counts become 0, while the cache counts keep their optional
            // form. A message_start without usage leaves state.usage unchanged.
            if (event.start_usage) {
                const auto& u = *event.start_usage;
                state.usage = TokenUsage{u.input_tokens.value_or(0), u.output_tokens.value_or(0),
                                         u.cache_creation_input_tokens, u.cache_read_input_tokens};
            }
            break;
        case Event::Type::ContentBlockStart:
            // A start with any other block type creates no slot, so its later deltas are only
            // emitted and never stored.
            if (event.block_type == "text") {
                ensure_index(state.blocks, i, TextBlock{});
            } else if (event.block_type == "thinking") {
                ensure_index(state.blocks, i, ThinkingBlock{});
            } else if (event.block_type == "tool_use") {
                // An absent id or name becomes an empty string and an absent input an empty
                // object. That input stands until content_block_stop parses streamed input for
                // this index.
                ToolUseBlock block{event.block_id.value_or(""), event.block_name.value_or(""),
                                   event.block_input.value_or(Json::object())};
                // Both start items are emitted before the block is stored, and both carry the same
                // id.
                out.emplace_back(ToolCallStart{block.id});
                out.emplace_back(ToolUseStart{block.id, block.name});
                ensure_index(state.blocks, i, std::move(block));
                // tool_inputs grows like blocks but is padded with empty strings. The slot is
                // cleared so that text left from an earlier block at the same index is not carried
                // over.
                if (state.tool_inputs.size() <= i) state.tool_inputs.resize(i + 1);
                state.tool_inputs[i].clear();
            }
            break;
        case Event::Type::ContentBlockDelta: {
            // A delta for an index that was never started has no block; its text is still emitted.
            ContentBlock* block = i < state.blocks.size() ? &state.blocks[i] : nullptr;
            // A delta whose type and field disagree, such as text_delta without text, is ignored
            // entirely.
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
                // Partial JSON is only collected as text here; it is parsed at content_block_stop.
                if (i < state.tool_inputs.size()) state.tool_inputs[i] += *event.partial_json;
                auto* tool = block ? std::get_if<ToolUseBlock>(block) : nullptr;
                // An empty id is sent when the slot holds no tool block.
                out.emplace_back(
                    ToolInputDelta{tool ? tool->id : std::string(), *event.partial_json});
            }
            break;
        }
        case Event::Type::ContentBlockStop:
            // Blocks with no collected input text keep the input from their start. If parsing
            // fails or the slot no longer holds a tool block, the input is left unchanged and
            // nothing is emitted.
            if (i < state.tool_inputs.size() && !state.tool_inputs[i].empty()) {
                auto parsed = parse_payload_json(state.tool_inputs[i]);
                auto* tool =
                    i < state.blocks.size() ? std::get_if<ToolUseBlock>(&state.blocks[i]) : nullptr;
                if (parsed && tool) tool->input = std::move(*parsed);
            }
            break;
        case Event::Type::MessageDelta:
            if (event.stop_reason) state.stop_reason = stop_reason_from(*event.stop_reason);
            // The count replaces the value from message_start rather than adding to it: start 5
            // then delta 42 ends at 42.
            if (event.delta_output_tokens) state.usage.output_tokens = *event.delta_output_tokens;
            break;
        case Event::Type::Error:
            // The error is emitted, but state is left as it was and later events are still
            // processed.
            out.emplace_back(
                Error{LlmError::stream_error(event.error_message.value_or("Unknown error"))});
            break;
        case Event::Type::MessageStop:
        case Event::Type::Ping:
            break;
    }
}

// Moves blocks out, so a second call returns no blocks. stop_reason stays empty if no
// message_delta carried one.
AssistantMessage StreamState::into_message() {
    return AssistantMessage{std::move(blocks), stop_reason, usage};
}

}  // namespace anthropic

// Hands make_state_stream the state type to accumulate, the shared client, the settings, the
// options and the request builder.
std::unique_ptr<EventStream> AnthropicProvider::stream(StreamOptions options) const {
    return make_state_stream<anthropic::StreamState>(client_, config_, std::move(options),
                                                     anthropic::build_http_request);
}

}  // namespace ai
