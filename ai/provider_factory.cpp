/*
 * Picks the adapter for a config's kind and gives each new provider its own const HTTP client.
 */
#include "ai/provider_factory.h"

#include "ai/providers/anthropic.h"
#include "ai/providers/google.h"
#include "ai/providers/openai.h"

namespace ai {

std::shared_ptr<Provider> create_provider(ProviderConfig config) {
    auto client = std::make_shared<const platform::HttpClient>();
    switch (config.kind) {
        case ProviderKind::Anthropic:
            return std::make_shared<AnthropicProvider>(std::move(config), std::move(client));
        case ProviderKind::Google:
            return std::make_shared<GoogleProvider>(std::move(config), std::move(client));
        case ProviderKind::OpenAI:
        case ProviderKind::OpenRouter:
        case ProviderKind::OpenAICompatible:
        case ProviderKind::Tamsoric:
            // The four remaining kinds, and any value not named in the switch, fall through to
            // OpenAIProvider below.
            break;
    }
    return std::make_shared<OpenAIProvider>(std::move(config), std::move(client));
}

}  // namespace ai
