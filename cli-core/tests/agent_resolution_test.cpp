/*
 * Checks how resolve_provider_config picks a model, provider kind, base URL and key, either inline
 * from request params or from a TOML config named by config_path. It also checks how
 * resolve_system_prompt chooses between the request's prompt, the built-in prompt and the
 * configured extra. Each result is flattened to one string, or to the error text, so each case
 * compares with a single expectation.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli-core/handler/agent/provider_resolution.h"
#include "config/default_prompt.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace cli_core::agent {
namespace {

using nlohmann::json;

// The main provider's empty base_url resolves to none, and the idle provider's only model is
// disabled. The top-level system_prompt is not used by resolve_system_prompt, while
// system_prompt_extra is appended.
constexpr const char* kConfig = R"(
system_prompt = "ignored"
system_prompt_extra = "Be brief."
[defaults]
provider = "main"
model = "big"
[[providers]]
id = "main"
type = "openai-compatible"
api_key = "k1"
base_url = ""
[[providers.models]]
name = "big"
[[providers]]
id = "idle"
type = "google"
api_key = "k2"
base_url = "http://g"
[[providers.models]]
name = "off"
enabled = false
)";

class ResolutionTest : public ::testing::Test {
protected:
    void SetUp() override { testkit::write_text_file(config_path(), kConfig); }
    std::string config_path() const { return (dir.path() / "config.toml").string(); }
    json with_config(json params) const {
        params["config_path"] = config_path();
        return params;
    }
    // "model kind base_url|none key" or the error text.
    std::string resolved(json params) const {
        auto result = resolve_provider_config(std::move(params));
        if (!result) return result.error();
        const ai::ProviderConfig& s = result->settings;
        // Every success must name the same model in both places and carry no extra headers.
        EXPECT_EQ(result->model, s.model);
        EXPECT_FALSE(s.extra_headers);
        return s.model + " " + std::string(ai::provider_kind_text(s.kind)) + " " +
               s.base_url.value_or("none") + " " + s.api_key;
    }
    testkit::TempDir dir;
};

TEST_F(ResolutionTest, InlineAndConfiguredProviders) {
    struct Case {
        json params;
        std::string expected;
    };
    // An empty inline key still means inline mode, and provider types match case-sensitively. A
    // non-string base_url counts as absent, while an empty one is kept, which leaves two spaces in
    // the output. With a config, provider_type alone does not switch to inline mode, and the
    // enabled-models check only applies when no model is named.
    const Case cases[] = {
        {{{"api_key", ""}}, "inline mode requires params.provider_type"},
        {{{"api_key", "k"}, {"provider_type", "openai"}}, "inline mode requires params.model"},
        {{{"api_key", "k"}, {"model", "m"}}, "inline mode requires params.provider_type"},
        {{{"api_key", "k"}, {"provider_type", "Anthropic"}, {"model", "m"}},
         "unknown provider_type: Anthropic"},
        {{{"api_key", "k"}, {"provider_type", "tamsoric"}, {"model", "m"}, {"base_url", ""}},
         "m tamsoric  k"},
        {{{"api_key", "k"}, {"provider_type", "openrouter"}, {"model", "m"}, {"base_url", 5}},
         "m openrouter none k"},
        {with_config({}), "big openai-compatible none k1"},
        {with_config({{"model", "other"}}), "other openai-compatible none k1"},
        {with_config({{"provider_id", "idle"}}),
         "no model specified and provider idle has no enabled models"},
        {with_config({{"provider_id", "idle"}, {"model", "x"}}), "x google http://g k2"},
        {with_config({{"provider_id", "nope"}}), "provider not found in config: nope"},
        {with_config({{"provider_type", "openai"}}), "big openai-compatible none k1"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolved(c.params), c.expected) << c.params.dump();
}

TEST_F(ResolutionTest, ADefaultNamingAnUnlistedModelIsNoDefault) {
    testkit::write_text_file(config_path(), R"(
[defaults]
provider = "main"
model = "gone"
[[providers]]
id = "main"
type = "anthropic"
[[providers.models]]
name = "big"
)");
    // The default model "gone" is not listed under main, so the defaults give no provider, even
    // though the request names a listed model.
    EXPECT_EQ(resolved(with_config({{"model", "big"}})),
              "no provider specified and no default provider configured");
    // Unparsable TOML makes provider resolution fail with the parse error.
    testkit::write_text_file(config_path(), "[[providers");
    EXPECT_TRUE(resolved(with_config({})).starts_with("failed to load config: Parse error: "));
}

TEST_F(ResolutionTest, SystemPromptFromRequestConfigurationOrBuiltIn) {
    const std::string builtin(config::kDefaultSystemPrompt);
    EXPECT_EQ(resolve_system_prompt(with_config({{"system_prompt", "Own."}})), "Own.");
    EXPECT_EQ(resolve_system_prompt(with_config({{"system_prompt", ""}})),
              builtin + "\n\nBe brief.");
    // Here an unparsable config is not an error: the built-in prompt is used without the extra.
    testkit::write_text_file(config_path(), "not = [toml");
    EXPECT_EQ(resolve_system_prompt(with_config({})), builtin);
}

}  // namespace
}  // namespace cli_core::agent
