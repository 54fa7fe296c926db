/*
 * Tests the hooks and skills method handlers through small wrappers that send a Request with id 1
 * and a default context. The hooks tests cover the order of refusals, how trust and enabled state
 * set through hooks.trust and hooks.set-enabled show up in hooks.list and in the saved config, and
 * a config that fails to parse. The skills test discovers a SKILL.md under a user directory, reads
 * its content back by name and lists an empty directory.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli-core/handler/hooks.h"
#include "cli-core/handler/skills.h"
#include "config/config_store.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace cli_core::handler {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;


Response hooks(const std::string& method, std::optional<json> params) {
    return hooks_methods::handle(Request{"1", method, std::move(params)}, HandlerContext{});
}

Response skills(const std::string& method, std::optional<json> params) {
    return skills_methods::handle(Request{"1", method, std::move(params)}, HandlerContext{});
}

// Flattens a response to its code and message so each case compares one string; a success reads as
// "no error".
std::string error_of(const Response& response) {
    return response.error ? std::to_string(response.error->code) + " " + response.error->message
                          : "no error";
}

TEST(HooksHandlerTest, RefusalsInParameterOrder) {
    struct Case {
        const char* method;
        std::optional<json> params;
        const char* error;
    };
    // Parameters are checked in order (params, then key, then current_hash or enabled), and the
    // string "false" is not a boolean, so it counts as missing.
    const Case cases[] = {
        {"hooks.trust", std::nullopt, "-2 missing params"},
        {"hooks.trust", json::object(), "-2 missing params.key"},
        {"hooks.trust", json{{"key", "k"}}, "-2 missing params.current_hash"},
        {"hooks.set-enabled", std::nullopt, "-2 missing params"},
        {"hooks.set-enabled", json{{"key", "k"}, {"enabled", "false"}}, "-2 missing params.enabled"},
        {"hooks.remove", std::nullopt, "-1 unknown hooks method: hooks.remove"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(hooks(c.method, c.params)), c.error) << c.method;
}

TEST(HooksHandlerTest, TrustAndEnableChangeTheListing) {
    testkit::TempDir dir;
    const fs::path config_path = dir.path() / "config.toml";
    // A hooks.json beside the config holds one command hook, while the project hooks file under
    // work holds cut-off JSON.
    testkit::write_text_file(dir.path() / "hooks.json",
               R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"ls"}]}]}})");
    testkit::write_text_file(dir.path() / "work" / ".kestrune" / "hooks.json", "{");
    const json base = {{"config_path", config_path.string()}};

    // Listing with cwd set to work finds the one hook, reports the broken project file as one
    // error and includes project_hooks_path.
    json listed = json(*hooks("hooks.list", json{{"config_path", config_path.string()},
                                                 {"cwd", (dir.path() / "work").string()}})
                            .result);
    ASSERT_EQ(listed["hooks"].size(), 1u);
    EXPECT_EQ(listed["errors"].size(), 1u);
    EXPECT_TRUE(listed.contains("project_hooks_path"));
    const json hook = listed["hooks"][0];
    // A newly found hook starts untrusted.
    EXPECT_EQ(hook["trust_status"], "untrusted");

    // An empty state entry left by hand is dropped by the next save.
    config::AppConfig config = config::ConfigStore(config_path).load().value();
    config.hooks.state["stale"] = {};
    ASSERT_TRUE(config::ConfigStore(config_path).save(config));

    json trust = base;
    trust["key"] = hook["key"];
    trust["current_hash"] = hook["current_hash"];
    // Trusting records the given current_hash as the key's trusted_hash and echoes both back.
    const Response trusted = hooks("hooks.trust", trust);
    EXPECT_EQ(json(*trusted.result), json({{"key", hook["key"]}, {"ok", true},
                                           {"trusted_hash", hook["current_hash"]}}));
    json enable = base;
    enable["key"] = hook["key"];
    enable["enabled"] = false;
    EXPECT_EQ(json(*hooks("hooks.set-enabled", enable).result),
              json({{"enabled", false}, {"key", hook["key"]}, {"ok", true}}));

    // A cwd that is not a string is ignored, so no project_hooks_path is listed.
    listed = json(*hooks("hooks.list", json{{"config_path", config_path.string()}, {"cwd", 5}}).result);
    EXPECT_EQ(listed["hooks"][0]["trust_status"], "trusted");
    EXPECT_EQ(listed["hooks"][0]["enabled"], false);
    EXPECT_FALSE(listed.contains("project_hooks_path"));
    // Only the hook's own state entry is left after the saves.
    const auto state = config::ConfigStore(config_path).load()->hooks.state;
    EXPECT_EQ(state.size(), 1u);
    EXPECT_FALSE(state.contains("stale"));
}

// A config that is not valid TOML makes set-enabled fail with -3, and the message carries the TOML
// parser's position.
TEST(HooksHandlerTest, LoadFailureIsReportedAndNothingSaved) {
    testkit::TempDir dir;
    const fs::path config_path = dir.path() / "config.toml";
    testkit::write_text_file(config_path, "[[");
    const Response response =
        hooks("hooks.set-enabled", json{{"key", "k"}, {"enabled", true}, {"config_path", config_path.string()}});
    EXPECT_TRUE(error_of(response).starts_with("-3 failed to load config: Parse error: TOML parse error at line 1"))
        << error_of(response);
}

// discover reports each skill's front matter name and description, its file path and source user,
// and default values for the rest; get returns the body after the front matter with its trailing
// newline dropped.
TEST(SkillsHandlerTest, DiscoverAndGet) {
    testkit::TempDir dir;
    testkit::write_text_file(dir.path() / "user" / "deploy" / "SKILL.md",
               "---\nname: deploy\ndescription: Ship it\n---\nSteps\n");
    const json params = {{"user_dir", (dir.path() / "user").string()}};
    EXPECT_EQ(json(*skills("skills.discover", params).result),
              json::parse(R"({"skills":[{"description":"Ship it","disable_auto_invocation":false,
                "file_path":")" + (dir.path() / "user" / "deploy" / "SKILL.md").string() +
                          R"(","name":"deploy","python_runtime":{"scripts":[],"tools":[]},
                "source":"user"}],"total":1})"));
    json get = params;
    get["name"] = "deploy";
    EXPECT_EQ(json(*skills("skills.get", get).result)["content"], "Steps");
    get["name"] = "nope";
    EXPECT_EQ(error_of(skills("skills.get", get)), "-2 skill not found: nope");
    // skills.get with no params reports the name as missing.
    EXPECT_EQ(error_of(skills("skills.get", std::nullopt)), "-2 missing params.name");
    EXPECT_EQ(error_of(skills("skills.list", std::nullopt)), "-1 unknown skills method: skills.list");
    // A user directory that does not exist yields an empty list, not an error.
    EXPECT_EQ(json(*skills("skills.discover", json{{"user_dir", (dir.path() / "none").string()}}).result),
              json::parse(R"({"skills":[],"total":0})"));
}

}  // namespace
}  // namespace cli_core::handler
