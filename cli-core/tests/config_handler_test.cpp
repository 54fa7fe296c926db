/*
 * Tests the config method handler end to end. Each call builds a Request, passes it with a default
 * HandlerContext to config_methods::handle, and compares the serialised response line with one
 * built by ok or err. Calls made through call carry a config_path inside a fresh temp directory,
 * so the tests check both the answer and the TOML file left there. The codes seen here are -1 for
 * an unknown method, -2 for missing or invalid parameters and failed lookups, and -3 when the file
 * cannot be parsed or serialised.
 */
#include "cli-core/handler/config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/config_template.h"
#include "config/default_prompt.h"
#include "platform/json_writer.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace cli_core::handler {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;


class ConfigHandlerTest : public ::testing::Test {
protected:
    // The conf directory does not exist at the start, so the first write of the template also has
    // to create it.
    fs::path path() const { return dir_.path() / "conf" / "config.toml"; }

    // The response line of `method` with `params` plus this test's config_path.
    std::string call(const std::string& method, json params = json::object()) {
        // Params that are not an object, such as an array, are passed on untouched so refusal
        // cases reach the handler as given.
        if (params.is_object()) params["config_path"] = path().string();
        return raw(method, std::move(params));
    }
    std::string raw(const std::string& method, std::optional<json> params) {
        return response_line(
            config_methods::handle(Request{"1", method, std::move(params)}, HandlerContext{}));
    }
    // Expected success line written with platform::write_json; the id is always "1", as raw sends
    // it.
    static std::string ok(const json& result) { return platform::write_json(json{{"id", "1"}, {"result", result}}); }
    // Written by hand so the line reads id, then error with code before message; only the message
    // goes through write_json for its quoting.
    static std::string err(int code, const std::string& message) {
        return R"({"id":"1","error":{"code":)" + std::to_string(code) + R"(,"message":)" +
               platform::write_json(json(message)) + "}}";
    }

    testkit::TempDir dir_;
};

// A first read of a missing file writes kDefaultConfigTemplate and answers from it: empty default
// provider and model, and null for language, system prompt, skills root and an unset channel.
TEST_F(ConfigHandlerTest, ReadingAMissingFileCreatesTheTemplate) {
    EXPECT_EQ(call("config.get-default"), ok({{"model", ""}, {"provider", ""}}));
    EXPECT_EQ(testkit::read_text_file(path()), config::kDefaultConfigTemplate);
    EXPECT_EQ(call("config.get-language"), ok(nullptr));
    EXPECT_EQ(call("config.get-system-prompt"), ok(nullptr));
    EXPECT_EQ(call("config.get-skills-root"), ok(nullptr));
    EXPECT_EQ(call("config.get-channel", {{"name", "fiveg"}}), ok(nullptr));
    // Channel names are matched case by case, so fiveg is known but unset while Fiveg is unknown.
    EXPECT_EQ(call("config.get-channel", {{"name", "Fiveg"}}), err(-2, "unknown channel: Fiveg"));
}

// Each refusal names the first missing or invalid parameter in the handler's checking order; the
// last check only shows that the test's path was never created.
TEST_F(ConfigHandlerTest, RefusalsComeInOrderAndTouchNoFile) {
    struct Case {
        const char* method;
        std::optional<json> params;
        const char* message;
    };
    // A value of the wrong type counts as missing, as language 5 shows; provider and config values
    // are parsed, and the parser's message follows "invalid provider:" or "invalid config:".
    const Case cases[] = {
        {"config.save", std::nullopt, "missing params"},
        {"config.save", json::array(), "missing params.config"},
        {"config.set-default", std::nullopt, "missing params"},
        {"config.get-channel", std::nullopt, "missing params.name"},
        {"config.set-channel", std::nullopt, "missing params"},
        {"config.set-channel", json{{"config", 1}}, "missing params.name"},
        {"config.set-channel", json{{"name", "weixin"}}, "missing params.config"},
        {"config.set-system-prompt", std::nullopt, "missing params.prompt"},
        {"config.get-provider", std::nullopt, "missing params.id"},
        {"config.add-provider", std::nullopt, "missing params"},
        {"config.add-provider", json::object(), "missing params.provider"},
        {"config.add-provider", json{{"provider", {{"id", "x"}}}},
         "invalid provider: missing field `type`"},
        {"config.add-provider", json{{"provider", nullptr}},
         "invalid provider: invalid type: null, expected struct ProviderConfig"},
        {"config.edit-provider", std::nullopt, "missing params"},
        {"config.edit-provider", json{{"api_key", "k"}}, "missing params.id"},
        {"config.remove-provider", std::nullopt, "missing params.id"},
        {"config.set-language", json{{"language", 5}}, "missing params.language"},
        {"config.set-skills-root", std::nullopt, "missing params.path"},
        {"config.save", json{{"config", {{"providers", 5}}}},
         "invalid config: invalid type: integer `5`, expected a sequence"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raw(c.method, c.params), err(-2, c.message)) << c.method;
    }
    // An unknown method is -1, not the -2 used for bad parameters.
    EXPECT_EQ(raw("config.unknown", std::nullopt), err(-1, "unknown config method: config.unknown"));
    EXPECT_FALSE(fs::exists(path()));
}

TEST_F(ConfigHandlerTest, ProvidersAreAddedEditedAndRemoved) {
    const json provider = {{"id", "p"}, {"type", "openai"}, {"models", {{{"name", "m"}}}}};
    EXPECT_EQ(call("config.add-provider", {{"provider", provider}}), ok("ok"));
    const std::string saved = testkit::read_text_file(path());
    // A second provider with the same id is refused, and the saved file stays byte for byte as it
    // was.
    EXPECT_EQ(call("config.add-provider", {{"provider", provider}}),
              err(-2, "provider with this id already exists"));
    EXPECT_EQ(testkit::read_text_file(path()), saved);
    // Provider ids are compared case by case.
    EXPECT_EQ(call("config.get-provider", {{"id", "P"}}), err(-2, "provider not found: P"));

    // edit-provider returns the edited provider; a models value that is not an array is ignored,
    // so the one model stays, with a null context_window.
    const json edited = json::parse(call("config.edit-provider",
                                         {{"id", "p"}, {"api_key", "k"}, {"models", "x"}}))["result"];
    EXPECT_EQ(edited["api_key"], "k");
    EXPECT_EQ(edited["models"].size(), 1u);
    EXPECT_EQ(edited["models"][0]["context_window"], nullptr);
    // An empty array does replace the models, and the api_key from the previous edit is kept.
    const json emptied =
        json::parse(call("config.edit-provider", {{"id", "p"}, {"models", json::array()}}))["result"];
    EXPECT_EQ(emptied["models"], json::array());
    EXPECT_EQ(emptied["api_key"], "k");

    // A model that is not a string is stored as an empty string.
    EXPECT_EQ(call("config.set-default", {{"provider", "p"}, {"model", 3}}),
              ok({{"model", ""}, {"provider", "p"}}));
    EXPECT_EQ(call("config.remove-provider", {{"id", "p"}}), ok("ok"));
    EXPECT_EQ(call("config.remove-provider", {{"id", "p"}}), err(-2, "provider not found: p"));
    // Removing a provider leaves a default that names it in place.
    EXPECT_EQ(call("config.get-default"), ok({{"model", ""}, {"provider", "p"}}));
}

TEST_F(ConfigHandlerTest, TextsAndChannelsRoundTrip) {
    EXPECT_EQ(call("config.set-language", {{"language", "zh"}}), ok("zh"));
    EXPECT_EQ(call("config.set-system-prompt", {{"prompt", "be brief"}}), ok("be brief"));
    EXPECT_EQ(call("config.set-skills-root", {{"path", "/s"}}), ok("/s"));
    const json weixin = {{"token", "t"}, {"ids", {1, 2}}};
    EXPECT_EQ(call("config.set-channel", {{"name", "weixin"}, {"config", weixin}}), ok("ok"));
    EXPECT_EQ(call("config.get-channel", {{"name", "weixin"}}), ok(weixin));
    const std::string before = testkit::read_text_file(path());
    // Setting wecom to null fails while serialising, with -3, and the file is left unchanged.
    EXPECT_EQ(call("config.set-channel", {{"name", "wecom"}, {"config", nullptr}})
                  .starts_with(R"({"id":"1","error":{"code":-3,"message":"Serialize error: )"),
              true);
    EXPECT_EQ(testkit::read_text_file(path()), before);
    // The name is checked before the config value, so the bad value 1 is never reported.
    EXPECT_EQ(call("config.set-channel", {{"name", "Weixin"}, {"config", 1}}),
              err(-2, "unknown channel: Weixin"));

    const json loaded = json::parse(call("config.load"))["result"];
    EXPECT_EQ(loaded["language"], "zh");
    EXPECT_EQ(loaded["system_prompt"], "be brief");
    EXPECT_EQ(loaded["skills_root"], "/s");
    EXPECT_EQ(loaded["channels"], json({{"weixin", weixin}}));
    EXPECT_FALSE(loaded.contains("hooks"));
}

// A file that is not valid TOML makes reads fail with a -3 parse error, yet save still replaces
// it.
TEST_F(ConfigHandlerTest, SaveReplacesEvenAnUnparsableFile) {
    testkit::write_text_file(path(), "not [toml");
    EXPECT_EQ(call("config.get-channel", {{"name", "nope"}}).substr(0, 50),
              err(-3, "Parse error: ").substr(0, 50));
    EXPECT_EQ(call("config.save", {{"config", {{"stray", 1}, {"language", "en"}}}}), ok("ok"));
    // The stray key is dropped, and sections the config did not give are written with their
    // defaults.
    EXPECT_EQ(testkit::read_text_file(path()),
              "language = \"en\"\nproviders = []\n\n[defaults]\nprovider = \"\"\nmodel = \"\"\n\n"
              "[compaction]\nenabled = true\n");
    // An empty config object also saves, and loads back with an empty providers list.
    EXPECT_EQ(call("config.save", {{"config", json::object()}}), ok("ok"));
    EXPECT_EQ(json::parse(call("config.load"))["result"]["providers"], json::array());
}

TEST_F(ConfigHandlerTest, PathAndDefaultPromptTouchNoFile) {
    // config.path echoes the given path, here a relative one, and creates nothing.
    EXPECT_EQ(raw("config.path", json{{"config_path", "relative/config.toml"}}),
              ok("relative/config.toml"));
    EXPECT_FALSE(fs::exists("relative"));
    EXPECT_EQ(call("config.get-default-system-prompt"), ok(std::string(config::kDefaultSystemPrompt)));
    EXPECT_FALSE(fs::exists(path()));
}

}  // namespace
}  // namespace cli_core::handler
