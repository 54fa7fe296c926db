// Which model back end and which system prompt a chat or compaction request runs with:
// the request's own settings, else the user's configuration file (read anew each time).
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "ai/provider.h"
#include "config/app_config.h"

namespace cli_core::agent {

struct ResolvedProvider {
    ai::ProviderConfig settings;
    std::string model;  // the run's model name, the same text as settings.model
};

// Inline mode when "api_key" is a string ("provider_type" and "model" then required),
// else the configured provider "provider_id" or the configuration's default one, with
// "model" overriding the model name. The error is the text a caller answers with -2.
[[nodiscard]] std::expected<ResolvedProvider, std::string> resolve_provider_config(
    const std::optional<nlohmann::json>& params);

// A configured provider's settings for `model`; an empty base URL counts as none.
ai::ProviderConfig config_provider_to_ai(const config::ProviderConfig& provider,
                                         std::string model);

// "system_prompt" when it is a non-empty string, else the configuration's composed
// prompt, else (no readable configuration) the built-in prompt. Never fails.
std::string resolve_system_prompt(const std::optional<nlohmann::json>& params);

}  // namespace cli_core::agent
