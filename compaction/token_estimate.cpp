/*
 * Estimates token counts from byte lengths and recognises context-overflow errors by phrase. A
 * message is taken apart by its variant: a user message is a plain string or a list of text, image
 * and tool-result blocks. An assistant message is a list of text, tool-use, thinking and other
 * blocks. Each piece adds its text estimate, a flat 1000 for an image, or 0. The history estimate
 * sums the messages. The overflow check lower-cases the error once and looks for any listed phrase
 * inside it.
 */
#include "compaction/token_estimate.h"

#include <array>
#include <string>

#include "platform/json_writer.h"
#include "platform/unicode.h"

namespace compaction {

namespace {

// Flat cost of one image, wherever it appears: a user block, an assistant block or inside a tool
// result.
constexpr std::uint32_t IMAGE_TOKENS = 1000;

// Matched as substrings of the lower-cased error, so every entry must be lower case; overlapping
// entries such as "context length" are harmless, since the first hit ends the search.
constexpr std::array<std::string_view, 15> OVERFLOW_PHRASES = {
    "maximum context length",
    "context length",
    "context window",
    "too many tokens",
    "input_tokens",
    "prompt is too long",
    "reduce the length of the input prompt",
    "exceeds the model context",
    "exceeds the model's maximum context",
    "max_tokens",
    "token limit",
    "request too large",
    "content too large",
    "payload too large",
    "input token count",
};

// String content is counted by its bytes; in a block list, every block that is not text is charged
// as an image.
std::uint32_t tool_result_tokens(const ai::ToolResultContent& content) {
    if (const auto* text = std::get_if<std::string>(&content.value)) {
        return estimate_text_tokens(*text);
    }
    std::uint32_t sum = 0;
    for (const auto& block : std::get<std::vector<ai::ToolResultBlock>>(content.value)) {
        const auto* text = std::get_if<ai::TextBlock>(&block);
        sum += text != nullptr ? estimate_text_tokens(text->text) : IMAGE_TOKENS;
    }
    return sum;
}

// Any user block that is neither text nor a tool result is charged as an image.
std::uint32_t user_block_tokens(const ai::UserContentBlock& block) {
    if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
        return estimate_text_tokens(text->text);
    }
    if (const auto* result = std::get_if<ai::ToolResultUserBlock>(&block)) {
        return tool_result_tokens(result->content);
    }
    return IMAGE_TOKENS;
}

std::uint32_t assistant_block_tokens(const ai::ContentBlock& block) {
    if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
        return estimate_text_tokens(text->text);
    }
    if (const auto* use = std::get_if<ai::ToolUseBlock>(&block)) {
        // The tool input is serialised to JSON and counted along with the tool name; an empty
        // input and "read" give 1 + 1.
        std::uint32_t input = estimate_text_tokens(platform::write_json(use->input));
        return input + estimate_text_tokens(use->name);
    }
    if (const auto* thinking = std::get_if<ai::ThinkingBlock>(&block)) {
        return estimate_text_tokens(thinking->thinking);
    }
    // Remaining kinds, such as redacted thinking, cost nothing.
    return std::holds_alternative<ai::ImageBlock>(block) ? IMAGE_TOKENS : 0;
}

}  // namespace

std::uint32_t estimate_text_tokens(std::string_view text) {
    // (n + 3) / 4 rounds up: 0 bytes give 0, 4 give 1, 5 give 2.
    return static_cast<std::uint32_t>((text.size() + 3) / 4);
}

std::uint32_t estimate_message_tokens(const ai::Message& message) {
    std::uint32_t sum = 0;
    if (const auto* user = std::get_if<ai::UserMessage>(&message)) {
        if (const auto* text = std::get_if<std::string>(&user->content)) {
            return estimate_text_tokens(*text);
        }
        for (const auto& block : std::get<std::vector<ai::UserContentBlock>>(user->content)) {
            sum += user_block_tokens(block);
        }
        return sum;
    }
    // A message that is not a user message is read as an assistant message.
    for (const auto& block : std::get<ai::AssistantMessage>(message).content) {
        sum += assistant_block_tokens(block);
    }
    return sum;
}

std::uint32_t estimate_history_tokens(const std::vector<ai::Message>& history) {
    std::uint32_t sum = 0;
    for (const auto& message : history) sum += estimate_message_tokens(message);
    return sum;
}

bool is_context_overflow(std::string_view error_text) {
    // Lower-cased once, so each phrase search below is independent of case.
    std::string lower = platform::to_lower(error_text);
    for (std::string_view phrase : OVERFLOW_PHRASES) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

}  // namespace compaction
