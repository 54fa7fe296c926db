/*
 * Builds one streaming POST from the options and assembles the streamed JSON chunks into an
 * assistant message. The request body maps each message to a role and a list of parts, and each
 * tool result is named by looking back for the call it answers. Each payload is read by
 * read_chunk, which keeps only the first candidate, and applied by process_chunk to a StreamState.
 * That state merges adjacent text, gives calls generated ids and records the finish reason and
 * usage. into_message then turns the state into the final message.
 */
#include "ai/providers/google.h"

#include "ai/payload.h"
#include "ai/provider_request.h"
#include "ai/sse_stream.h"
#include "platform/json_writer.h"
#include "platform/record_form.h"
#include "platform/url.h"

namespace ai {

namespace google {

namespace {

// Used only when the settings give no base_url.
constexpr std::string_view DEFAULT_BASE_URL = "https://generativelanguage.googleapis.com";

// The name of the latest call with `id` in the messages before `end`; the id itself
// when there is none.
std::string function_name(const std::vector<Message>& messages, std::size_t end,
                          const std::string& id) {
    // m-- > 0 walks from end-1 down to 0 and does nothing when end is 0. Within each assistant
    // message, blocks are scanned last to first, so the latest call with the id wins.
    for (std::size_t m = end; m-- > 0;) {
        const auto* assistant = std::get_if<AssistantMessage>(&messages[m]);
        if (!assistant) continue;
        for (auto block = assistant->content.rbegin(); block != assistant->content.rend();
             ++block) {
            const auto* tool = std::get_if<ToolUseBlock>(&*block);
            if (tool && tool->id == id) return tool->name;
        }
    }
    // A result whose id no earlier assistant message issued is sent with that id as its name.
    return id;
}

Json model_parts(const AssistantMessage& message) {
    Json parts = Json::array();
    for (const ContentBlock& block : message.content) {
        // Empty text blocks add no part, and blocks that are neither text nor tool use are
        // dropped. A message holding only such blocks therefore yields an empty array.
        if (const auto* text = std::get_if<TextBlock>(&block); text && !text->text.empty()) {
            parts.push_back(Json{{"text", text->text}});
        } else if (const auto* tool = std::get_if<ToolUseBlock>(&block)) {
            parts.push_back(
                Json{{"functionCall", Json{{"args", tool->input}, {"name", tool->name}}}});
        }
    }
    return parts;
}

Json user_parts(const std::vector<Message>& messages, std::size_t index,
                const std::vector<UserContentBlock>& blocks) {
    Json parts = Json::array();
    for (const UserContentBlock& block : blocks) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            parts.push_back(Json{{"text", text->text}});
        } else if (const auto* image = std::get_if<ImageBlock>(&block)) {
            parts.push_back(Json{
                {"inlineData", Json{{"data", image->source.data},
                                    {"mimeType", media_type_text(image->source.media_type)}}}});
        } else {
            // Any block that is neither text nor image is taken as a tool result.
            const auto& result = std::get<ToolResultUserBlock>(block);
            // Passing index limits the name search to the messages before this one.
            parts.push_back(
                Json{{"functionResponse",
                      Json{{"name", function_name(messages, index, result.tool_use_id)},
                           {"response", Json{{"content", result.content.as_text()}}}}}});
        }
    }
    return parts;
}

}  // namespace

// Built once on the first call and shared by later streams. The key list covers the keys of every
// nested record, not only the top level.
void process_payload(StreamState& state, const SsePayload& payload, std::vector<StreamEvent>& out) {
    // A repeat of one of the records' own keys makes a payload unreadable.
    static const platform::JsonParseOptions RECORD_KEYS = reject_repeated_keys(
        {"candidates", "usageMetadata", "content", "finishReason", "parts", "text", "functionCall",
         "name", "args", "promptTokenCount", "candidatesTokenCount"});
    read_payload(
        payload, RECORD_KEYS, read_chunk,
        [&](const StreamChunk& chunk) { process_chunk(state, chunk, out); }, out);
}

// The key goes in the query string. Like the model, it is percent-encoded, so characters such as
// '/' or '&' cannot split the path or query.
std::string request_url(const ProviderConfig& config, std::string_view model) {
    return platform::join_url(config.base_url ? *config.base_url : DEFAULT_BASE_URL,
                              "/v1beta/models/") +
           platform::percent_encode(model) +
           ":streamGenerateContent?alt=sse&key=" + platform::percent_encode(config.api_key);
}

platform::HttpRequest build_http_request(const ProviderConfig& config,
                                         const StreamOptions& options) {
    // Only content-type is set, because the key already travels in the URL.
    platform::HeaderMap headers;
    headers.set("content-type", "application/json");
    return json_post(request_url(config, options.model), std::move(headers),
                     build_request_body(options));
}

Json build_request_body(const StreamOptions& options) {
    Json contents = Json::array();
    for (std::size_t i = 0; i < options.messages.size(); ++i) {
        const Message& message = options.messages[i];
        if (const auto* assistant = std::get_if<AssistantMessage>(&message)) {
            Json parts = model_parts(*assistant);
            // An assistant message with no usable parts is left out rather than sent empty.
            if (!parts.empty())
                contents.push_back(Json{{"parts", std::move(parts)}, {"role", "model"}});
            continue;
        }
        const UserContent& content = std::get<UserMessage>(message).content;
        // Plain string content becomes a single text part.
        if (const auto* text = std::get_if<std::string>(&content)) {
            contents.push_back(
                Json{{"parts", Json::array({Json{{"text", *text}}})}, {"role", "user"}});
            continue;
        }
        const auto& blocks = std::get<std::vector<UserContentBlock>>(content);
        // An empty block list adds no entry.
        if (!blocks.empty())
            contents.push_back(
                Json{{"parts", user_parts(options.messages, i, blocks)}, {"role", "user"}});
    }
    // DEFAULT_MAX_TOKENS applies only when the options give no limit; temperature is sent whenever
    // it is set.
    Json generation{{"maxOutputTokens", options.max_tokens.value_or(DEFAULT_MAX_TOKENS)}};
    if (options.temperature) generation["temperature"] = temperature_json(*options.temperature);
    Json body{{"contents", std::move(contents)}, {"generationConfig", std::move(generation)}};
    if (options.system_prompt) {
        body["systemInstruction"] =
            Json{{"parts", Json::array({Json{{"text", *options.system_prompt}}})}};
    }
    // All tools go into a single entry's functionDeclarations, and an empty list omits the key.
    if (options.tools && !options.tools->empty()) {
        Json declarations = Json::array();
        for (const ToolSchema& tool : *options.tools) {
            declarations.push_back(Json{{"description", tool.description},
                                        {"name", tool.name},
                                        {"parameters", tool.input_schema}});
        }
        body["tools"] = Json::array({Json{{"functionDeclarations", std::move(declarations)}}});
    }
    return body;
}

// Read as elements of the records below.
ReadResult<FunctionCall> read_json(const Json& value, std::type_identity<FunctionCall>) {
    static constexpr std::string_view FIELDS[] = {"name", "args"};
    platform::RecordReader record(value, "struct GeminiFunctionCall", FIELDS);
    FunctionCall call;
    std::optional<Json> args;
    record.required("name", call.name);
    record.optional("args", args);
    // Without args, call.args keeps its default.
    if (args) call.args = std::move(*args);
    // call is returned only if every field read.
    return record.finish(std::move(call));
}

ReadResult<Part> read_json(const Json& value, std::type_identity<Part>) {
    static constexpr platform::RecordForm form{
        "struct GeminiPart", platform::optional_field("text", &Part::text),
        platform::optional_field("functionCall", &Part::function_call)};
    return form.read(value);
}

namespace {

// The wire records of one chunk, as the service sends them.
struct ContentRecord {
    // parts may be missing, and then the chunk gets none.
    std::optional<std::vector<Part>> parts;
};
struct CandidateRecord {
    // Either field may be missing independently of the other.
    std::optional<ContentRecord> content;
    std::optional<std::string> finish_reason;
};
struct UsageRecord {
    // Filled from promptTokenCount and candidatesTokenCount.
    std::optional<std::uint32_t> prompt_tokens, candidates_tokens;
};

ReadResult<ContentRecord> read_json(const Json& value, std::type_identity<ContentRecord>) {
    static constexpr platform::RecordForm form{
        "struct GeminiContent", platform::optional_field("parts", &ContentRecord::parts)};
    return form.read(value);
}

ReadResult<CandidateRecord> read_json(const Json& value, std::type_identity<CandidateRecord>) {
    static constexpr platform::RecordForm form{
        "struct GeminiCandidate", platform::optional_field("content", &CandidateRecord::content),
        platform::optional_field("finishReason", &CandidateRecord::finish_reason)};
    return form.read(value);
}

ReadResult<UsageRecord> read_json(const Json& value, std::type_identity<UsageRecord>) {
    static constexpr platform::RecordForm form{
        "struct GeminiUsage",
        platform::optional_field("promptTokenCount", &UsageRecord::prompt_tokens),
        platform::optional_field("candidatesTokenCount", &UsageRecord::candidates_tokens)};
    return form.read(value);
}

}  // namespace

ReadResult<StreamChunk> read_chunk(const Json& value) {
    static constexpr std::string_view FIELDS[] = {"error", "candidates", "usageMetadata"};
    StreamChunk chunk;
    // The error object is checked before anything else. When one is found, the chunk carries only
    // the error and no other field is read.
    chunk.error = chunk_error(value);
    if (chunk.error) return chunk;
    platform::RecordReader record(value, "struct GeminiStreamChunk", FIELDS);
    std::optional<std::vector<CandidateRecord>> candidates;  // all must read; the first is kept
    std::optional<UsageRecord> usage;
    record.optional("candidates", candidates);
    record.optional("usageMetadata", usage);
    // Fails the whole chunk if any field, including any candidate after the first, does not read.
    if (auto read = record.finish(); !read) return std::unexpected(std::move(read.error()));
    if (candidates && !candidates->empty()) {
        CandidateRecord& first = candidates->front();
        // A candidate without content or parts leaves parts empty, but its finish reason is still
        // taken.
        if (first.content && first.content->parts) chunk.parts = std::move(*first.content->parts);
        chunk.finish_reason = std::move(first.finish_reason);
    }
    if (usage) {
        // Missing counts become 0.
        chunk.usage = StreamChunk::Usage{usage->prompt_tokens.value_or(0),
                                         usage->candidates_tokens.value_or(0)};
    }
    return chunk;
}

void process_chunk(StreamState& state, const StreamChunk& chunk, std::vector<StreamEvent>& out) {
    // An error chunk only emits its message and leaves state untouched.
    if (chunk.error) {
        out.emplace_back(Error{LlmError::stream_error(*chunk.error)});
        return;
    }
    for (const Part& part : chunk.parts) {
        if (part.text) {
            // Text extends the last block when that block is text, so text split across parts or
            // chunks forms one block. After a tool call, a new text block starts.
            if (!state.blocks.empty() && std::holds_alternative<TextBlock>(state.blocks.back())) {
                std::get<TextBlock>(state.blocks.back()).text += *part.text;
            } else {
                state.blocks.emplace_back(TextBlock{*part.text});
            }
            out.emplace_back(TextDelta{*part.text});
        }
        if (part.function_call) {
            // Ids count calls over the whole stream starting at 1: the first call is gemini_call_1
            // and the next gemini_call_2.
            std::string id = "gemini_call_" + std::to_string(++state.call_count);
            out.emplace_back(ToolCallStart{id});
            out.emplace_back(ToolUseStart{id, part.function_call->name});
            // The arguments arrive whole, so they are emitted as a single input delta holding
            // their serialized JSON.
            out.emplace_back(ToolInputDelta{id, platform::write_json(part.function_call->args)});
            state.blocks.emplace_back(
                ToolUseBlock{std::move(id), part.function_call->name, part.function_call->args});
        }
    }
    // A later chunk's reason replaces an earlier one, and chunks without a reason keep the earlier
    // one.
    if (chunk.finish_reason) state.finish_reason = chunk.finish_reason;
    if (chunk.usage) {
        // Both counts are replaced rather than added, so the last chunk with usage sets the
        // totals.
        state.usage.input_tokens = chunk.usage->prompt_tokens;
        state.usage.output_tokens = chunk.usage->candidates_tokens;
    }
}

AssistantMessage StreamState::into_message() {
    std::optional<StopReason> stop;
    // Only MAX_TOKENS maps to MaxTokens, and every other reason becomes EndTurn. With no reason at
    // all, stop stays empty.
    if (finish_reason)
        stop = *finish_reason == "MAX_TOKENS" ? StopReason::MaxTokens : StopReason::EndTurn;
    return AssistantMessage{std::move(blocks), stop, usage};
}

}  // namespace google

// Hands make_state_stream the state type to accumulate, the shared client, the settings, the
// options and the request builder.
std::unique_ptr<EventStream> GoogleProvider::stream(StreamOptions options) const {
    return make_state_stream<google::StreamState>(client_, config_, std::move(options),
                                                  google::build_http_request);
}

}  // namespace ai
