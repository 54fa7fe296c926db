/*
 * Turns a conversation into a streaming Chat Completions request and rebuilds the streamed reply
 * as an assistant message. build_request_body walks the messages and keeps a pending list of
 * tool-call ids from assistant turns. Each of those ids gets exactly one tool message, and a fixed
 * placeholder fills any gap, before the next assistant or plain user message or the end of the
 * list. On the way back, process_payload parses each stream payload with read_chunk, which keeps
 * only the first choice. StreamState::process_chunk folds that choice into content blocks,
 * per-index tool-call accumulators, the finish reason and token usage, emitting events as it goes;
 * into_message then produces the final message.
 */
#include "ai/providers/openai.h"

#include <algorithm>

#include "ai/payload.h"
#include "ai/provider_request.h"
#include "ai/sse_stream.h"
#include "platform/json_writer.h"
#include "platform/record_form.h"
#include "platform/url.h"

namespace ai {

namespace openai {

namespace {

// Content of the tool message sent for a tool call that no later user message answered.
constexpr std::string_view MISSING_RESULT_TEXT =
    "Tool execution did not complete before the conversation ended.";

// Any block that is not text is taken as an image; the image becomes an image_url part whose URL
// is a data URL of the form "data:<media type>;base64,<data>".
Json user_part(const UserContentBlock& block) {
    if (const auto* text = std::get_if<TextBlock>(&block))
        return Json{{"text", text->text}, {"type", "text"}};
    const ImageSource& source = std::get<ImageBlock>(block).source;
    std::string url =
        "data:" + std::string(media_type_text(source.media_type)) + ";base64," + source.data;
    return Json{{"image_url", Json{{"url", std::move(url)}}}, {"type", "image_url"}};
}

Json tool_message(const std::string& id, std::string content) {
    return Json{{"content", std::move(content)}, {"role", "tool"}, {"tool_call_id", id}};
}

// Joins every text block into one content string and every thinking block into one reasoning
// string. Each tool use becomes a function call whose input is serialized to a JSON string, and
// its id is pushed onto `pending` so the following user turn can answer it.
void add_assistant(ProviderKind kind, const AssistantMessage& message,
                   std::vector<std::string>& pending, Json& messages) {
    std::string text, thinking;
    Json calls = Json::array();
    for (const ContentBlock& block : message.content) {
        if (const auto* t = std::get_if<TextBlock>(&block)) {
            text += t->text;
        } else if (const auto* th = std::get_if<ThinkingBlock>(&block)) {
            thinking += th->thinking;
        } else if (const auto* tool = std::get_if<ToolUseBlock>(&block)) {
            calls.push_back(Json{{"function", Json{{"arguments", platform::write_json(tool->input)},
                                                   {"name", tool->name}}},
                                 {"id", tool->id},
                                 {"type", "function"}});
            pending.push_back(tool->id);
        }
    }
    // A turn with only tool calls and no text sends content as null.
    Json entry{{"role", "assistant"}, {"content", text.empty() ? Json(nullptr) : Json(text)}};
    if (!thinking.empty()) {
        entry["reasoning"] = thinking;
        // OpenAICompatible kinds get the reasoning under a second key as well.
        if (kind == ProviderKind::OpenAICompatible) entry["reasoning_content"] = thinking;
    }
    if (!calls.empty()) entry["tool_calls"] = std::move(calls);
    messages.push_back(std::move(entry));
}

// Emits tool messages first, then placeholders for calls still pending, then the remaining user
// parts as one user message, so the tool answers directly follow the assistant turn that made the
// calls.
void add_user_blocks(const std::vector<UserContentBlock>& blocks, std::vector<std::string>& pending,
                     Json& messages) {
    Json parts = Json::array();
    Json tool_messages = Json::array();
    for (const UserContentBlock& block : blocks) {
        if (const auto* result = std::get_if<ToolResultUserBlock>(&block)) {
            auto found = std::ranges::find(pending, result->tool_use_id);
            // A result whose id is not pending is dropped. Because a matched id is erased, a
            // second result for the same id is dropped too.
            if (found == pending.end()) continue;
            pending.erase(found);
            tool_messages.push_back(tool_message(result->tool_use_id, result->content.as_text()));
        } else {
            parts.push_back(user_part(block));
        }
    }
    for (Json& message : tool_messages) messages.push_back(std::move(message));
    // Calls left unanswered by this user message get the placeholder here, before the user's own
    // parts.
    flush_missing_tool_results(pending, messages);
    if (!parts.empty()) messages.push_back(Json{{"content", std::move(parts)}, {"role", "user"}});
}

}  // namespace

// The key options are built once and shared by every call. A payload that read_chunk accepts is
// passed straight to the state, which appends its events to `out`.
void process_payload(StreamState& state, const SsePayload& payload, std::vector<StreamEvent>& out) {
    // A repeat of one of the records' own keys makes a payload unreadable.
    static const platform::JsonParseOptions RECORD_KEYS = reject_repeated_keys(
        {"choices", "usage", "delta", "message", "finish_reason", "content", "reasoning_content",
         "reasoning", "tool_calls", "index", "id", "function", "name", "arguments", "prompt_tokens",
         "completion_tokens"});
    read_payload(
        payload, RECORD_KEYS, read_chunk,
        [&](const StreamChunk& chunk) { state.process_chunk(chunk, out); }, out);
}

// The base comes from the config when set, otherwise from the kind. Any other kind without
// base_url starts from an empty base.
std::string request_url(const ProviderConfig& config) {
    std::string base;
    if (config.base_url) {
        base = *config.base_url;
    } else if (config.kind == ProviderKind::OpenAI) {
        base = "https://api.openai.com";
    } else if (config.kind == ProviderKind::OpenRouter) {
        base = "https://openrouter.ai/api";
    }
    std::string trimmed = platform::join_url(base, "");
    if (trimmed.size() >= 3 && trimmed.ends_with("/v1")) return trimmed + "/chat/completions";
    return trimmed + "/v1/chat/completions";
}

platform::HeaderMap build_headers(const ProviderConfig& config) {
    platform::HeaderMap headers;
    headers.set("Content-Type", "application/json");
    std::string authorization = "Bearer " + config.api_key;
    // An API key that would make an invalid header value leaves the Authorization header out
    // entirely instead of sending it.
    if (platform::is_valid_header_value(authorization)) headers.set("Authorization", authorization);
    add_extra_headers(headers, config.extra_headers);
    return headers;
}

// Clearing after the loop ensures each pending id is answered at most once, however many times
// this is called.
void flush_missing_tool_results(std::vector<std::string>& pending, Json& messages) {
    for (const std::string& id : pending)
        messages.push_back(tool_message(id, std::string(MISSING_RESULT_TEXT)));
    pending.clear();
}

platform::HttpRequest build_http_request(const ProviderConfig& config,
                                         const StreamOptions& options) {
    return json_post(request_url(config), build_headers(config),
                     build_request_body(config.kind, options));
}

// Example: an assistant turn with calls a and b, followed by a user turn holding only the result
// for a, produces the tool message for a, then the placeholder for b, then any user parts.
Json build_request_body(ProviderKind kind, const StreamOptions& options) {
    Json messages = Json::array();
    std::vector<std::string> pending;
    if (options.system_prompt)
        messages.push_back(Json{{"content", *options.system_prompt}, {"role", "system"}});
    for (const Message& message : options.messages) {
        if (const auto* assistant = std::get_if<AssistantMessage>(&message)) {
            flush_missing_tool_results(pending, messages);
            add_assistant(kind, *assistant, pending, messages);
        } else if (const auto* text =
                       std::get_if<std::string>(&std::get<UserMessage>(message).content)) {
            flush_missing_tool_results(pending, messages);
            messages.push_back(Json{{"content", *text}, {"role", "user"}});
        } else {
            add_user_blocks(
                std::get<std::vector<UserContentBlock>>(std::get<UserMessage>(message).content),
                pending, messages);
        }
    }
    // Calls made by the last assistant turn and never answered get their placeholders at the end
    // of the list.
    flush_missing_tool_results(pending, messages);
    // include_usage asks the service to send token counts in the stream; process_chunk reads them
    // from any chunk that carries usage.
    Json body{{"max_tokens", options.max_tokens.value_or(DEFAULT_MAX_TOKENS)},
              {"messages", std::move(messages)},
              {"model", options.model},
              {"stream", true},
              {"stream_options", Json{{"include_usage", true}}}};
    if (options.temperature) body["temperature"] = temperature_json(*options.temperature);
    // A tools list that is present but empty is left out of the body.
    if (options.tools && !options.tools->empty()) {
        Json tools = Json::array();
        for (const ToolSchema& tool : *options.tools) {
            tools.push_back(Json{{"function", Json{{"description", tool.description},
                                                   {"name", tool.name},
                                                   {"parameters", tool.input_schema}}},
                                 {"type", "function"}});
        }
        body["tools"] = std::move(tools);
    }
    return body;
}

// Read as an element of the records below.
ReadResult<ToolCallDelta> read_json(const Json& value, std::type_identity<ToolCallDelta>);

namespace {

// The wire records of one chunk, as the service sends them.
struct FunctionDelta {
    std::optional<std::string> name, arguments;
};
// Incremental fields of one choice; reasoning text may arrive under either reasoning key.
struct DeltaRecord {
    std::optional<std::string> content, reasoning_content, reasoning;
    std::optional<std::vector<ToolCallDelta>> tool_calls;
};
// A full snapshot of reasoning that some chunks carry in place of a delta.
struct ChoiceMessage {
    std::optional<std::string> reasoning, reasoning_content;
};
struct ChoiceRecord {
    DeltaRecord delta;
    std::optional<ChoiceMessage> message;
    std::optional<std::string> finish_reason;
};
struct UsageRecord {
    std::optional<std::uint32_t> prompt_tokens, completion_tokens;
};

// Both fields are optional, so an empty object reads as a FunctionDelta with neither name nor
// arguments.
ReadResult<FunctionDelta> read_json(const Json& value, std::type_identity<FunctionDelta>) {
    static constexpr platform::RecordForm form{
        "struct OpenAIFunctionDelta", platform::optional_field("name", &FunctionDelta::name),
        platform::optional_field("arguments", &FunctionDelta::arguments)};
    return form.read(value);
}

ReadResult<DeltaRecord> read_json(const Json& value, std::type_identity<DeltaRecord>) {
    static constexpr platform::RecordForm form{
        "struct OpenAIDelta", platform::optional_field("content", &DeltaRecord::content),
        platform::optional_field("reasoning_content", &DeltaRecord::reasoning_content),
        platform::optional_field("reasoning", &DeltaRecord::reasoning),
        platform::optional_field("tool_calls", &DeltaRecord::tool_calls)};
    return form.read(value);
}

ReadResult<ChoiceMessage> read_json(const Json& value, std::type_identity<ChoiceMessage>) {
    static constexpr platform::RecordForm form{
        "struct OpenAIChoiceMessage",
        platform::optional_field("reasoning", &ChoiceMessage::reasoning),
        platform::optional_field("reasoning_content", &ChoiceMessage::reasoning_content)};
    return form.read(value);
}

// Written out by hand so that an absent delta reads as an empty record, while the other fields
// stay plain optionals.
ReadResult<ChoiceRecord> read_json(const Json& value, std::type_identity<ChoiceRecord>) {
    static constexpr std::string_view FIELDS[] = {"delta", "message", "finish_reason"};
    platform::RecordReader record(value, "struct OpenAIChoice", FIELDS);
    ChoiceRecord choice;
    record.defaulted("delta", choice.delta);  // absent: empty; null: unreadable
    record.optional("message", choice.message);
    record.optional("finish_reason", choice.finish_reason);
    return record.finish(std::move(choice));
}

ReadResult<UsageRecord> read_json(const Json& value, std::type_identity<UsageRecord>) {
    static constexpr platform::RecordForm form{
        "struct OpenAIUsage",
        platform::optional_field("prompt_tokens", &UsageRecord::prompt_tokens),
        platform::optional_field("completion_tokens", &UsageRecord::completion_tokens)};
    return form.read(value);
}

// The first choice's fields into `chunk`.
void keep_first_choice(ChoiceRecord& choice, StreamChunk& chunk) {
    // Marks that a choice was present, even when every field in it is empty.
    chunk.has_choice = true;
    chunk.content = std::move(choice.delta.content);
    chunk.delta_reasoning_content = std::move(choice.delta.reasoning_content);
    chunk.delta_reasoning = std::move(choice.delta.reasoning);
    // An absent tool_calls list becomes an empty vector, so process_chunk can always iterate over
    // it.
    chunk.tool_calls = std::move(choice.delta.tool_calls).value_or(std::vector<ToolCallDelta>{});
    if (choice.message) {
        chunk.message_reasoning = std::move(choice.message->reasoning);
        chunk.message_reasoning_content = std::move(choice.message->reasoning_content);
    }
    chunk.finish_reason = std::move(choice.finish_reason);
}

}  // namespace

// The index is required because it is the key that joins the pieces of one call across chunks.
// Name and arguments are lifted out of the nested function object.
ReadResult<ToolCallDelta> read_json(const Json& value, std::type_identity<ToolCallDelta>) {
    static constexpr std::string_view FIELDS[] = {"index", "id", "function"};
    platform::RecordReader record(value, "struct OpenAIToolCallDelta", FIELDS);
    ToolCallDelta call;
    std::optional<FunctionDelta> function;
    record.required("index", call.index);
    record.optional("id", call.id);
    record.optional("function", function);
    if (function) {
        call.name = std::move(function->name);
        call.arguments = std::move(function->arguments);
    }
    return record.finish(std::move(call));
}

// A chunk that carries an error returns only that error; its other fields are not read or checked.
ReadResult<StreamChunk> read_chunk(const Json& value) {
    static constexpr std::string_view FIELDS[] = {"error", "choices", "usage"};
    StreamChunk chunk;
    chunk.error = chunk_error(value);
    if (chunk.error) return chunk;
    platform::RecordReader record(value, "struct OpenAIStreamChunk", FIELDS);
    std::vector<ChoiceRecord> choices;  // every choice must read; only the first is kept
    std::optional<UsageRecord> usage;
    // An absent choices list reads as empty, as in a chunk that carries only usage.
    record.defaulted("choices", choices);
    record.optional("usage", usage);
    // If any field fails to read, including any choice beyond the first, the whole chunk is
    // unreadable.
    if (auto read = record.finish(); !read) return std::unexpected(std::move(read.error()));
    if (!choices.empty()) keep_first_choice(choices.front(), chunk);
    if (usage) {
        // A usage record with a missing count reports zero for that count.
        chunk.usage = StreamChunk::Usage{usage->prompt_tokens.value_or(0),
                                         usage->completion_tokens.value_or(0)};
    }
    return chunk;
}

// Reuses the cached index while it still points at a thinking block, and otherwise searches for
// one. When none exists, it inserts a thinking block at the front, so thinking always comes before
// text. Example: blocks [Text] become [Thinking, Text] with index 0.
std::size_t StreamState::ensure_thinking_block_index() {
    if (thinking_index_ && *thinking_index_ < blocks_.size() &&
        std::holds_alternative<ThinkingBlock>(blocks_[*thinking_index_])) {
        return *thinking_index_;
    }
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (std::holds_alternative<ThinkingBlock>(blocks_[i])) {
            thinking_index_ = i;
            return i;
        }
    }
    blocks_.insert(blocks_.begin(), ThinkingBlock{});
    thinking_index_ = 0;
    return 0;
}

void StreamState::append_thinking_delta(const std::string& text) {
    // An empty delta returns early so that no empty thinking block is created.
    if (text.empty()) return;
    std::get<ThinkingBlock>(blocks_[ensure_thinking_block_index()]).thinking += text;
    thinking_text_ += text;
}

// Unlike append_thinking_delta, this replaces the text, and it creates the block even for empty
// text.
void StreamState::set_thinking(const std::string& text) {
    std::get<ThinkingBlock>(blocks_[ensure_thinking_block_index()]).thinking = text;
    thinking_text_ = text;
}

// An error chunk yields a single Error event, and nothing else in the chunk is applied.
void StreamState::process_chunk(const StreamChunk& chunk, std::vector<StreamEvent>& out) {
    if (chunk.error) {
        out.emplace_back(Error{LlmError::stream_error(*chunk.error)});
        return;
    }
    if (chunk.has_choice) {
        // A reasoning delta takes precedence over reasoning_content. The message snapshot is
        // consulted only when the chunk has neither delta.
        if (const auto& delta =
                chunk.delta_reasoning ? chunk.delta_reasoning : chunk.delta_reasoning_content) {
            append_thinking_delta(*delta);
            out.emplace_back(ThinkingDelta{*delta});
        } else if (const auto& snapshot = chunk.message_reasoning
                                              ? chunk.message_reasoning
                                              : chunk.message_reasoning_content) {
            // The first snapshot seeds the thinking text and is emitted in full.
            if (thinking_text_.empty()) {
                set_thinking(*snapshot);
                out.emplace_back(ThinkingDelta{*snapshot});
            } else if (*snapshot == thinking_text_) {
            } else if (snapshot->size() > thinking_text_.size() &&
                       snapshot->starts_with(thinking_text_)) {
                std::string rest = snapshot->substr(thinking_text_.size());
                append_thinking_delta(rest);
                out.emplace_back(ThinkingDelta{std::move(rest)});
            } else {
                // A snapshot that diverges from the known text replaces it without emitting an
                // event.
                set_thinking(*snapshot);
            }
        }
        if (chunk.content) {
            // Consecutive content pieces merge into the trailing text block. A thinking block
            // inserted later goes to the front, so it never splits this run.
            if (!blocks_.empty() && std::holds_alternative<TextBlock>(blocks_.back())) {
                std::get<TextBlock>(blocks_.back()).text += *chunk.content;
            } else {
                blocks_.emplace_back(TextBlock{*chunk.content});
            }
            out.emplace_back(TextDelta{*chunk.content});
        }
        for (const ToolCallDelta& delta : chunk.tool_calls) {
            // Pieces of one call are joined by index. The id is fixed at the first piece; when
            // that piece has no id, it becomes "call_<index>", for example "call_2".
            auto [it, created] = tool_calls_.try_emplace(delta.index);
            ToolCallAccumulator& call = it->second;
            if (created) call.id = delta.id.value_or("call_" + std::to_string(delta.index));
            // The first non-empty name is kept, and later names are ignored.
            if (delta.name && !delta.name->empty() && call.name.empty()) call.name = *delta.name;
            // ToolCallStart fires once per index. ToolUseStart fires once, as soon as a name is
            // known, which may be in a later chunk than the start.
            if (!call.started) {
                call.started = true;
                out.emplace_back(ToolCallStart{call.id});
            }
            if (!call.named && !call.name.empty()) {
                call.named = true;
                out.emplace_back(ToolUseStart{call.id, call.name});
            }
            if (delta.arguments) {
                call.arguments += *delta.arguments;
                out.emplace_back(ToolInputDelta{call.id, *delta.arguments});
            }
        }
        // A chunk without a finish reason keeps the previous one.
        if (chunk.finish_reason) finish_reason_ = chunk.finish_reason;
    }
    // Usage is read outside the has_choice branch because a usage chunk may carry no choices. Each
    // usage chunk overwrites the earlier counts.
    if (chunk.usage) {
        input_tokens_ = chunk.usage->prompt_tokens;
        output_tokens_ = chunk.usage->completion_tokens;
    }
}

// Text and thinking blocks come first, then one tool use per index in ascending index order, taken
// from the ordered map. Arguments that do not parse as JSON become an empty object.
AssistantMessage StreamState::into_message() {
    AssistantMessage message;
    message.content = std::move(blocks_);
    for (auto& [index, call] : tool_calls_) {
        auto input = parse_payload_json(call.arguments);
        message.content.emplace_back(
            ToolUseBlock{call.id, call.name, input ? std::move(*input) : Json::object()});
    }
    // "tool_calls" maps to ToolUse and "length" maps to MaxTokens; any other reason maps to
    // EndTurn. With no finish reason at all, stop_reason keeps its default.
    if (finish_reason_) {
        if (*finish_reason_ == "tool_calls") {
            message.stop_reason = StopReason::ToolUse;
        } else if (*finish_reason_ == "length") {
            message.stop_reason = StopReason::MaxTokens;
        } else {
            message.stop_reason = StopReason::EndTurn;
        }
    }
    message.usage = TokenUsage{input_tokens_, output_tokens_, std::nullopt, std::nullopt};
    return message;
}

}  // namespace openai

// The shared stream driver builds each request with build_http_request and feeds the response into
// a fresh openai::StreamState.
std::unique_ptr<EventStream> OpenAIProvider::stream(StreamOptions options) const {
    return make_state_stream<openai::StreamState>(client_, config_, std::move(options),
                                                  openai::build_http_request);
}

}  // namespace ai
