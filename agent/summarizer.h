// The summariser of a compaction over a model provider: one request per summary.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ai/provider.h"
#include "compaction/compact.h"

namespace agent {

// Makes a fresh provider for each summary request.
using ProviderFactory = std::function<std::shared_ptr<const ai::Provider>()>;

// Asks the model `model` (never an empty name) under the system text "You are a
// summarization assistant." with the prompt as the only message and at most 4096
// output tokens; the summary is the reply's text blocks joined. Fails with the
// provider's error text, or "summarizer returned empty result". Not cancellable: a
// started summary runs to its end.
compaction::Summarizer make_summarizer(ProviderFactory make_provider, std::string model);

// The same over a new provider built from `settings` for each call, asking settings.model.
compaction::Summarizer make_summarizer(ai::ProviderConfig settings);

}  // namespace agent
