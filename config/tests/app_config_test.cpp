/*
 * Tests AppConfig through both of its text forms and its own helpers. TOML goes through
 * parse_config_toml and write_config_toml, and JSON goes through platform::read_value and the
 * nlohmann conversion; results are compared mostly by converting whole configs to json. The small
 * builders below make fixtures that vary only the fields a test cares about. Cases cover defaults
 * for absent keys, how the default model is chosen, exact id matching, the system prompt text,
 * fault messages from both readers, round trips, and the short forms and date values that only
 * TOML can produce.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/config_toml.h"
#include "config/default_prompt.h"
#include "platform/json_reader.h"

namespace config {
namespace {

using nlohmann::json;

// Parses the TOML and reports a failure through EXPECT_TRUE rather than an ASSERT. It still
// returns AppConfig{}, so the caller's own checks run against defaults instead of stopping the
// test.
AppConfig from_toml(std::string_view text) {
    auto config = parse_config_toml(text);
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error());
    return config.value_or(AppConfig{});
}

// Uses the OpenAI type with empty strings for the two middle fields, so a test varies only the id
// and the models list.
ProviderConfig provider(std::string id, std::vector<ModelConfig> models = {}) {
    return ProviderConfig{std::move(id), ProviderType::OpenAI, "", "", std::move(models)};
}

// Leaves every other ModelConfig field at its default, so unset optional fields stay absent; the
// round trip below relies on that to show they are not written.
ModelConfig model(std::string name, bool enabled = true) {
    ModelConfig m;
    m.name = std::move(name);
    m.enabled = enabled;
    return m;
}

// An empty document gives the defaults: compaction is on and every optional section is absent. In
// the JSON form the absent top-level optionals and the empty hooks section are left out, while
// compaction keeps its unset members as explicit nulls.
TEST(AppConfigTest, EmptyTomlReadsAsDefaults) {
    const AppConfig config = from_toml("");
    EXPECT_TRUE(config.providers.empty());
    EXPECT_EQ(config.defaults.provider, "");
    EXPECT_EQ(config.defaults.model, "");
    EXPECT_TRUE(config.compaction.enabled);
    EXPECT_FALSE(config.compaction.provider || config.compaction.reserve_tokens);
    EXPECT_FALSE(config.language || config.channels || config.skills_root);
    EXPECT_TRUE(config.hooks.state.empty());
    EXPECT_EQ(json(config), json::parse(R"({"providers":[],"defaults":{"provider":"","model":""},
        "compaction":{"enabled":true,"provider":null,"model":null,"reserve_tokens":null,
        "keep_recent_tokens":null}})"));
}

// Unknown keys, both at the top and inside a provider table, are read and dropped, so writing the
// config back does not bring back `stray`. An omitted `enabled` reads as true for models and for
// compaction alike.
TEST(AppConfigTest, MissingEnabledFlagsReadAsTrueAndUnknownKeysAreSkipped) {
    const AppConfig config = from_toml(R"(
stray = 1
[[providers]]
id = "p"
type = "anthropic"
extra = "x"
[[providers.models]]
name = "m"
[compaction]
reserve_tokens = 5
)");
    ASSERT_EQ(config.providers.size(), 1u);
    EXPECT_TRUE(config.providers[0].models[0].enabled);
    EXPECT_TRUE(config.compaction.enabled);
    EXPECT_EQ(config.compaction.reserve_tokens, 5u);
    EXPECT_FALSE(write_config_toml(config)->contains("stray"));
}

// With no defaults set, default_model takes the first enabled model of the first provider. Model
// "off" is skipped, so the result is a/on, and provider "b" is never looked at.
TEST(AppConfigTest, DefaultModelFollowsDefaultsWithoutFallback) {
    AppConfig config;
    config.providers = {provider("a", {model("off", false), model("on")}),
                        provider("b", {model("x")})};
    const auto chosen = config.default_model();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->first->id, "a");
    EXPECT_EQ(chosen->second->name, "on");

    // A named provider that does not exist gives nothing; there is no fallback to the first
    // provider.
    config.defaults.provider = "missing";
    EXPECT_FALSE(config.default_model());
    config.defaults.provider = "a";
    // An explicitly named model is returned even though it is disabled.
    config.defaults.model = "off";
    EXPECT_EQ(config.default_model()->second->name, "off");  // disabled, but named
    // Model "x" exists only under provider "b", so it is not found under "a".
    config.defaults.model = "x";
    EXPECT_FALSE(config.default_model());
    // With defaults cleared and both models of "a" disabled, the result is empty rather than
    // moving on to "b".
    config.defaults = {};
    config.providers[0].models[1].enabled = false;
    EXPECT_FALSE(config.default_model());
    config.providers.clear();
    EXPECT_FALSE(config.default_model());
}

// The TOML reader keeps both providers that share an id, and get_provider answers with the first.
// add_provider refuses an exact match but accepts "DUP", which differs only in case. A single
// remove_provider("dup") drops both duplicates (three entries become one), and the next call
// reports false.
TEST(AppConfigTest, ProviderOperationsCompareIdsExactly) {
    AppConfig config = from_toml(R"(
[[providers]]
id = "dup"
type = "openai"
api_key = "first"
[[providers]]
id = "dup"
type = "google"
)");
    ASSERT_EQ(config.providers.size(), 2u);
    EXPECT_EQ(config.get_provider("dup")->api_key, "first");
    EXPECT_FALSE(config.add_provider(provider("dup")));
    EXPECT_TRUE(config.add_provider(provider("DUP")));
    EXPECT_TRUE(config.remove_provider("dup"));
    EXPECT_FALSE(config.remove_provider("dup"));
    ASSERT_EQ(config.providers.size(), 1u);
    EXPECT_EQ(config.providers[0].id, "DUP");
}

// The system_prompt field plays no part in system_prompt_text; only system_prompt_extra does, and
// only when it is non-empty. Whitespace counts as content: 2202 default bytes, plus the two-byte
// separator, plus three spaces gives 2207. The default has no trailing newline, so the separator
// is exactly two newlines.
TEST(AppConfigTest, SystemPromptAppendsOnlyANonEmptyExtra) {
    EXPECT_EQ(kDefaultSystemPrompt.size(), 2202u);
    EXPECT_TRUE(kDefaultSystemPrompt.starts_with("You are Kestrune, an AI assistant"));
    EXPECT_FALSE(kDefaultSystemPrompt.ends_with("\n"));
    AppConfig config;
    config.system_prompt = "ignored";
    EXPECT_EQ(config.system_prompt_text(), kDefaultSystemPrompt);
    config.system_prompt_extra = "";
    EXPECT_EQ(config.system_prompt_text(), kDefaultSystemPrompt);
    config.system_prompt_extra = "   ";
    EXPECT_EQ(config.system_prompt_text(), std::string(kDefaultSystemPrompt) + "\n\n   ");
    EXPECT_EQ(config.system_prompt_text().size(), 2207u);
}

// JSON reader faults are the reader's message alone, with no position attached. The array case
// shows that a provider may also be given positionally: a one-element array is refused, while the
// two-element form in the next test is accepted.
TEST(AppConfigTest, JsonReadingFaultsUseTheReaderTexts) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"({"providers":[{"id":"x","type":"openrouter"}]})",
         "unknown variant `openrouter`, expected one of `anthropic`, `openai`, `google`, "
         "`openai-compatible`"},
        {R"({"providers":[{"type":"openai"}]})", "missing field `id`"},
        {R"({"providers":[{"id":"x","type":"openai","models":[{"name":"m","context_window":-1}]}]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"providers":[["x"]]})", "invalid length 1, expected struct ProviderConfig with 5 elements"},
        {R"({"defaults":5})", "invalid type: integer `5`, expected struct DefaultSettings"},
        {R"({"compaction":null})", "invalid type: null, expected struct CompactionSettings"},
    };
    for (const Case& c : cases) {
        auto config = platform::read_value<AppConfig>(json::parse(c.json));
        ASSERT_FALSE(config) << c.json;
        EXPECT_EQ(config.error(), c.error) << c.json;
    }
}

// A JSON null for an optional member reads as absent, and absent members are left out when the
// config is written back. The null channel and the hook's null `enabled` both vanish, while a null
// nested inside free-form channel data is kept as data.
TEST(AppConfigTest, JsonNullsOfOptionalsReadAsAbsent) {
    auto config = platform::read_value<AppConfig>(json::parse(
        R"({"language":null,"channels":{"weixin":null,"feishu":{"a":[1,null]}},
            "providers":[["p","openai"]],"hooks":{"state":{"k":{"enabled":null}}}})"));
    ASSERT_TRUE(config) << config.error();
    EXPECT_FALSE(config->language);
    EXPECT_FALSE(config->channels->weixin);
    EXPECT_EQ(*config->channels->feishu, json::parse(R"({"a":[1,null]})"));
    EXPECT_EQ(config->providers[0].id, "p");
    EXPECT_EQ(json(*config)["hooks"], json::parse(R"({"state":{"k":{}}})"));
    EXPECT_FALSE(json(*config)["channels"].contains("weixin"));
}

// Sets every field, including the largest u32 for max_output_tokens, escapes and a tab in the
// prompt, a space in a provider id, and nested channel data. It then checks the section order in
// the text and that reading the text back gives the same JSON.
TEST(AppConfigTest, TomlRoundTripKeepsEveryValueInDeclarationOrder) {
    AppConfig config;
    config.language = "zh";
    config.system_prompt = "line one\nline \"two\"\t\\";
    config.system_prompt_extra = "extra";
    ModelConfig full = model("m1");
    full.display_name = "Model One";
    full.context_window = 128000;
    full.max_output_tokens = 4294967295u;
    full.capabilities = {"text", "vision"};
    config.providers = {provider("p1", {full, model("m2", false)}), provider("p 2")};
    config.providers[1].type = ProviderType::OpenAICompatible;
    config.defaults = {"p1", "m1"};
    config.compaction.enabled = false;
    config.compaction.keep_recent_tokens = 20000;
    config.channels = ChannelsConfig{};
    config.channels->weixin = json::parse(R"({"token":"t","list":[1,"a",{"b":true}],
                                              "nested":{"deep":{"x":1.5}},"rows":[{"a":1},{"a":2}]})");
    config.channels->fiveg = json::array();
    config.skills_root = "/skills";
    config.hooks.state["/h/hooks.json:pre-tool-use:0:0"] = {true, "abc"};
    config.hooks.state["other key"] = {};

    auto text = write_config_toml(config);
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with("language = \"zh\"\nsystem_prompt = "));
    EXPECT_LT(text->find("[[providers]]"), text->find("[[providers.models]]"));
    EXPECT_LT(text->find("[defaults]"), text->find("[compaction]"));
    EXPECT_LT(text->find("[compaction]"), text->find("[channels]"));
    // The hook key holds slashes and colons, so it is written as a quoted key in the table header.
    EXPECT_NE(text->find("[hooks.state.\"/h/hooks.json:pre-tool-use:0:0\"]"), std::string::npos);
    // TOML has no null, so unset optional model fields are left out instead of being written.
    EXPECT_EQ(text->find("context_window = null"), std::string::npos);
    const AppConfig back = from_toml(*text);
    EXPECT_EQ(json(back), json(config)) << *text;
}

// An empty config still writes providers as an inline empty array and always writes the defaults
// and compaction tables. An empty hook state gets its own table, so its key survives a round trip.
TEST(AppConfigTest, EmptyListsAndHookStatesInBothForms) {
    AppConfig config;
    EXPECT_EQ(*write_config_toml(config),
              "providers = []\n\n[defaults]\nprovider = \"\"\nmodel = \"\"\n\n"
              "[compaction]\nenabled = true\n");
    config.hooks.state["k"] = {};
    EXPECT_NE(write_config_toml(config)->find("[hooks.state.k]\n"), std::string::npos);
    EXPECT_TRUE(from_toml(*write_config_toml(config)).hooks.state.contains("k"));
}

// Writing fails, with a message naming null, as soon as channel data holds a null anywhere; the
// value is not silently dropped.
TEST(AppConfigTest, NullInsideAChannelCannotBeWrittenAsToml) {
    AppConfig config;
    config.channels = ChannelsConfig{};
    config.channels->wecom = json::parse(R"({"a":[1,null]})");
    auto text = write_config_toml(config);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().find("null"), std::string::npos);
}

TEST(AppConfigTest, TomlFaultsReportLineAndColumn) {
    struct Case {
        const char* toml;
        const char* error;
    };
    const Case cases[] = {
        {"\n\n[[providers]]\ntype = \"openai\"\n",
         "TOML parse error at line 3, column 1: missing field `id`"},
        {"[[providers]]\nid = \"a\"\ntype = \"openrouter\"\n",
         "TOML parse error at line 1, column 1: unknown variant `openrouter`, expected one of "
         "`anthropic`, `openai`, `google`, `openai-compatible`"},
        {"language = 5\n", "TOML parse error at line 1, column 12: invalid type: integer `5`, "
                           "expected a string"},
    };
    for (const Case& c : cases) {
        auto config = parse_config_toml(c.toml);
        ASSERT_FALSE(config) << c.toml;
        EXPECT_EQ(config.error(), c.error);
    }
    auto syntax = parse_config_toml("a = 1\na = 2\n");
    ASSERT_FALSE(syntax);
    EXPECT_TRUE(syntax.error().starts_with("TOML parse error at line 2, column")) << syntax.error();
}

// The short forms that both readers allow, and values of the wrong kind that TOML alone
// can give: a date or time is refused wherever a record expects a value.
TEST(AppConfigTest, TomlShortFormsReadAndDatesAreRefusedOutsideChannels) {
    // The full JSON form that a one-element model array expands to: unset optionals are null,
    // enabled is true and capabilities is empty. model_named adds the display name and enabled
    // flag given as the second and third elements.
    const json model_m = {{"name", "m"},
                          {"enabled", true},
                          {"context_window", nullptr},
                          {"max_output_tokens", nullptr},
                          {"capabilities", json::array()}};
    json model_named = model_m;
    model_named["display_name"] = "M";
    model_named["enabled"] = false;
    const struct {
        const char* toml;
        const char* pointer;
        json expected;
    } read[] = {
        {"[[providers]]\nid = \"p\"\ntype = { openai = {} }\n", "/providers/0/type", "openai"},
        {"[[providers]]\nid = \"p\"\ntype = { google = [] }\n", "/providers/0/type", "google"},
        {"providers = [[\"p\", { anthropic = {} }]]\n", "/providers/0/type", "anthropic"},
        {"[[providers]]\nid = \"p\"\ntype = \"openai\"\nmodels = [[\"m\"]]\n",
         "/providers/0/models", json::array({model_m})},
        {"[[providers]]\nid = \"p\"\ntype = \"openai\"\nmodels = [[\"m\", \"M\", false]]\n",
         "/providers/0/models", json::array({model_named})},
        {"[channels.weixin]\nsince = 1979-05-27T07:32:00Z\nat = 07:32:00\n",
         "/channels/weixin",
         {{"at", "07:32:00"}, {"since", "1979-05-27T07:32:00Z"}}},
        {"born = 1979-05-27\n[defaults]\nseen = 1979-05-27\n",
         "/defaults",
         {{"model", ""}, {"provider", ""}}},
    };
    // Each case reads TOML and compares the JSON at a pointer. A provider type may be a one-key
    // table with an empty value, a provider may be a two-element array, and a model may be a short
    // array. Date and time values are kept as strings inside channel data, and dates under unknown
    // keys are skipped rather than refused.
    for (const auto& c : read) {
        const AppConfig config = from_toml(c.toml);
        EXPECT_EQ(json(config).value(json::json_pointer(c.pointer), json()), c.expected) << c.toml;
    }

    const struct {
        const char* toml;
        const char* error;
    } refused[] = {
        {"language = 9999-12-31T23:59:59Z\n",
         "TOML parse error at line 1, column 12: invalid type: date-time `9999-12-31T23:59:59Z`, "
         "expected a string"},
        {"[defaults]\nmodel = 1979-05-27\n",
         "TOML parse error at line 1, column 1: invalid type: date-time `1979-05-27`, expected a "
         "string"},
        {"[compaction]\nreserve_tokens = 07:32:00\n",
         "TOML parse error at line 1, column 1: invalid type: date-time `07:32:00`, expected u32"},
        {"\n[[providers]]\nid = 1979-05-27T07:32:00\ntype = \"openai\"\n",
         "TOML parse error at line 2, column 1: invalid type: date-time `1979-05-27T07:32:00`, "
         "expected a string"},
        {"channels = 1979-05-27\n",
         "TOML parse error at line 1, column 12: invalid type: date-time `1979-05-27`, "
         "expected struct ChannelsConfig"},
        {"[[providers]]\nid = \"p\"\ntype = { openai = { a = 1 } }\n",
         "TOML parse error at line 1, column 1: invalid type: map, expected unit"},
    };
    // A date or a bare time is refused, reported as date-time with its text, wherever a record
    // expects a value. Positions follow the rule above: the value's column for a top-level key,
    // otherwise the table header. A type table with content is refused because the variant carries
    // no data.
    for (const auto& c : refused) {
        auto config = parse_config_toml(c.toml);
        ASSERT_FALSE(config) << c.toml;
        EXPECT_EQ(config.error(), c.error);
    }

    // The JSON form takes the same short model; its empty type value is null alone.
    auto from_json = platform::read_value<AppConfig>(
        json::parse(R"({"providers":[{"id":"p","type":{"openai":null},"models":[["m"]]}]})"));
    ASSERT_TRUE(from_json) << from_json.error();
    EXPECT_EQ(json(*from_json)["providers"][0]["models"], json::array({model_m}));
    auto empty_object = platform::read_value<AppConfig>(
        json::parse(R"({"providers":[{"id":"p","type":{"openai":{}}}]})"));
    ASSERT_FALSE(empty_object);
    EXPECT_EQ(empty_object.error(), "invalid type: map, expected unit");
}

}  // namespace
}  // namespace config
