/*
 * Maps provider kinds to and from their text names, and drains a provider's event stream into one
 * result.
 */
#include "ai/provider.h"

#include <array>

namespace ai {

namespace {

constexpr std::array<std::string_view, 6> KIND_TEXTS = {
    "anthropic", "openai", "google", "openrouter", "openai-compatible", "tamsoric"};

}  // namespace

std::string_view provider_kind_text(ProviderKind kind) {
    return KIND_TEXTS[static_cast<std::size_t>(kind)];
}

std::optional<ProviderKind> parse_provider_kind(std::string_view text) {
    for (std::size_t i = 0; i < KIND_TEXTS.size(); ++i) {
        // Exact, case-sensitive match against the table, whose order mirrors ProviderKind.
        if (KIND_TEXTS[i] == text) return static_cast<ProviderKind>(i);
    }
    return std::nullopt;
}

std::expected<AssistantMessage, LlmError> Provider::complete(StreamOptions options) const {
    std::unique_ptr<EventStream> events = stream(std::move(options));
    std::optional<AssistantMessage> kept;
    // Progress events are skipped and a later Done replaces an earlier one. The first Error
    // returns at once, destroying the stream and so abandoning the request.
    while (auto event = events->next()) {
        if (auto* done = std::get_if<Done>(&*event)) {
            kept = std::move(done->message);
        } else if (auto* error = std::get_if<Error>(&*event)) {
            return std::unexpected(std::move(error->error));
        }
    }
    if (!kept) return std::unexpected(LlmError::stream_error("No message received"));
    return std::move(*kept);
}

}  // namespace ai
