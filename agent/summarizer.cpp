/*
 * Builds compaction summarizers that send one request per summary through a provider made fresh by
 * the factory. The reply's text blocks are joined into the summary. A failed request, or a reply
 * with no text, becomes an error string. The settings overload wraps the same path around a
 * factory that creates a new provider from cloned settings on each call.
 */
#include "agent/summarizer.h"

#include "ai/provider_factory.h"
#include "ai/retry.h"

namespace agent {

namespace {

// Caps the output tokens of every summary request.
constexpr std::uint32_t SUMMARY_MAX_TOKENS = 4096;

// Concatenates only the text blocks, with no separator; any other block kind is ignored.
std::string joined_text(const ai::AssistantMessage& reply) {
    std::string text;
    for (const auto& block : reply.content) {
        if (const auto* t = std::get_if<ai::TextBlock>(&block)) text += t->text;
    }
    return text;
}

}  // namespace

compaction::Summarizer make_summarizer(ProviderFactory make_provider, std::string model,
                                       SummaryBounds bounds) {
    // Everything is captured by move, so the summarizer owns its factory, model and bounds and can
    // outlive the caller's values.
    return [make_provider = std::move(make_provider), model = std::move(model),
            bounds =
                std::move(bounds)](std::string prompt) -> std::expected<std::string, std::string> {
        ai::StreamOptions options{.model = model,
                                  .messages = {ai::UserMessage{std::move(prompt)}},
                                  .system_prompt = "You are a summarization assistant.",
                                  .max_tokens = SUMMARY_MAX_TOKENS,
                                  .cancel = bounds.cancel};
        // An explicit timeout wins; otherwise it is resolved from the same inputs a chat request
        // would use, with no tools.
        std::uint64_t limit = bounds.no_progress_timeout_ms.value_or(
            ai::retry::resolve_no_progress_timeout_ms(options.system_prompt, options.messages, {}));
        auto reply = ai::retry::complete_once(*make_provider(), std::move(options), limit);
        // The provider error is reduced to its display text.
        if (!reply) return std::unexpected(reply.error().display());
        std::string summary = joined_text(*reply);
        // An empty joined text counts as a failure, so compaction never receives an empty summary.
        if (summary.empty())
            return std::unexpected(std::string("summarizer returned empty result"));
        return summary;
    };
}

compaction::Summarizer make_summarizer(ai::ProviderConfig settings, SummaryBounds bounds) {
    // The model name is copied first because settings is moved into the lambda in the same call,
    // where argument evaluation order is unspecified.
    std::string model = settings.model;
    return make_summarizer(
        [settings = std::move(settings)] { return ai::create_provider(settings.clone()); },
        std::move(model), std::move(bounds));
}

}  // namespace agent
