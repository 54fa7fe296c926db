// The summariser of a compaction over a model provider: one request per summary.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/provider.h"
#include "compaction/compact.h"
#include "platform/cancellation_token.h"

namespace agent {

// Makes a fresh provider for each summary request.
using ProviderFactory = std::function<std::shared_ptr<const ai::Provider>()>;

// What ends a summary request early: the token of the request it serves, and the
// no-progress limit of its stream (by default the one a chat stream of the same size
// gets).
struct SummaryBounds {
    platform::CancellationToken cancel;
    std::optional<std::uint64_t> no_progress_timeout_ms;
};

// Asks the model `model` (never an empty name) under the system text "You are a
// summarization assistant." with the prompt as the only message and at most 4096
// output tokens; the summary is the reply's text blocks joined. Fails with the
// provider's error text, or "summarizer returned empty result"; a stream that makes no
// progress within the limit fails with the stream's no-progress or stalled error, and
// a fired token ends it at once with "Stream error: Request aborted".
compaction::Summarizer make_summarizer(ProviderFactory make_provider, std::string model,
                                       SummaryBounds bounds);

// The same over a new provider built from `settings` for each call, asking settings.model.
compaction::Summarizer make_summarizer(ai::ProviderConfig settings, SummaryBounds bounds);

}  // namespace agent
