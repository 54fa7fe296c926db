// End-to-end tests of the config, hooks and skills families through the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/json_writer.h"
#include "testkit/stdio_harness.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testkit::StdioHarness;

// Bounds each one-shot run, each read and each exit wait, so a hung child fails the test instead
// of blocking it.
constexpr auto kTimeout = 10s;


// Every test gets a fresh temporary home that serves as the children's HOME and holds the lock
// file. Configuration written by one command is therefore seen by the next command of the same
// test, and only by it.
class ConfigFamilies : public ::testing::Test {
protected:
    // Disables logging through KESTRUNE_LOG so standard error carries only command output. The
    // lock file is kept inside the temporary home.
    StdioHarness start(const std::vector<std::string>& args) {
        return testkit::start_kestrune(
            args, home.path(),
            {{"KESTRUNE_LOG", std::nullopt},
             {"KESTRUNE_LOCK_FILE", (home.path() / "k.lock").string()}});
    }

    // Starts a one-shot command and collects its exit status, standard output and standard error
    // once it ends.
    testkit::RunOutcome run(const std::vector<std::string>& args) {
        StdioHarness child = start(args);
        return testkit::run_to_end(child, kTimeout);
    }

    // The default configuration location under the temporary home, which the one-shot commands
    // read and create.
    fs::path config_path() const { return home.path() / ".kestrune" / "config.toml"; }

    // The temporary directory used as the children's HOME.
    testkit::TempDir home;
};

// Each command runs in its own process, so state flows only through files. The steps must stay in
// order: the second add-provider and the second remove-provider fail only because of the step
// before them.
TEST_F(ConfigFamilies, OneShotConfigAndSkillsCommands) {
    // Reading the defaults also creates the configuration file, as the next line checks.
    EXPECT_EQ(run({"config", "get-default"}).out, "{\n  \"model\": \"\",\n  \"provider\": \"\"\n}\n");
    EXPECT_TRUE(fs::exists(config_path()));
    EXPECT_EQ(run({"config", "path"}).out, config_path().string() + "\n");
    // The default set here persists, so the JSON printed afterwards shows provider "p".
    EXPECT_EQ(run({"config", "set-default", "--provider", "p"}).out,
              "{\n  \"model\": \"\",\n  \"provider\": \"p\"\n}\n");

    const fs::path provider = home.path() / "provider.json";
    testkit::write_text_file(provider, R"({"id":"p","type":"openai","models":[{"name":"m"}]})");
    EXPECT_EQ(run({"config", "add-provider", "--file", provider.string()}).out, "ok\n");
    // The same provider file added twice ends with status 1 and a message on standard error.
    const testkit::RunOutcome duplicate = run({"config", "add-provider", "--file", provider.string()});
    EXPECT_EQ(duplicate.status, 1);
    EXPECT_EQ(duplicate.err, "error: provider with this id already exists\n");
    // edit-provider prints the edited provider as JSON, so the new api_key can be read back from
    // its output.
    const testkit::RunOutcome edited = run({"config", "edit-provider", "p", "--api-key", "k"});
    EXPECT_EQ(json::parse(edited.out)["api_key"], "k");
    EXPECT_EQ(json::parse(run({"config", "get-provider", "p"}).out)["models"][0]["name"], "m");
    EXPECT_EQ(run({"config", "remove-provider", "p"}).out, "ok\n");
    // The provider was just removed, so a second removal reports it as not found.
    EXPECT_EQ(run({"config", "remove-provider", "p"}).err, "error: provider not found: p\n");

    // --config-path redirects save and load to another file. Its parent directory "other" is never
    // created by the test, yet save is expected to print "ok" and load to read the file back.
    const fs::path whole = home.path() / "config.json";
    testkit::write_text_file(whole, R"({"language":"en","defaults":{"provider":"q"}})");
    const fs::path other = home.path() / "other" / "config.toml";
    EXPECT_EQ(run({"config", "save", "--file", whole.string(), "--config-path", other.string()}).out,
              "ok\n");
    EXPECT_EQ(json::parse(run({"config", "load", "--config-path", other.string()}).out)["language"], "en");

    // The skill's name is taken from its directory. The content returned by "skills get" is the
    // body after the front matter, with the trailing newline dropped: "Steps\n" comes back as
    // "Steps".
    const fs::path skills = home.path() / "skills";
    testkit::write_text_file(skills / "deploy" / "SKILL.md", "---\ndescription: Ship\n---\nSteps\n");
    const json listed = json::parse(run({"skills", "discover", "--user-dir", skills.string()}).out);
    EXPECT_EQ(listed["total"], 1);
    EXPECT_EQ(listed["skills"][0]["name"], "deploy");
    EXPECT_EQ(json::parse(run({"skills", "get", "deploy", "--user-dir", skills.string()}).out)["content"],
              "Steps");
    // An unknown skill name ends with status 1 and an error on standard error.
    const testkit::RunOutcome missing = run({"skills", "get", "nope", "--user-dir", skills.string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: skill not found: nope\n");
}

TEST_F(ConfigFamilies, StdioAnswersAndRefusals) {
    // Written before the server starts, so hooks.list sees this single SessionStart hook.
    testkit::write_text_file(home.path() / ".kestrune" / "hooks.json",
               R"({"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"true"}]}]}})");
    StdioHarness child = start({"stdio"});
    const std::string hooks_file = (home.path() / ".kestrune" / "hooks.json").string();
    // Expected results: language is null until it is set, and set-language returns the bare
    // string. Channel names are matched case-sensitively. Each family reports its own unknown
    // methods with code -1, and missing fields are reported with code -2.
    const std::vector<std::pair<std::string, std::string>> exchanges = {
        {R"({"id":"1","method":"config.get-language"})", R"({"id":"1","result":null})"},
        {R"({"id":"2","method":"config.set-language","params":{"language":"fr"}})",
         R"({"id":"2","result":"fr"})"},
        {R"({"id":"3","method":"config.set-channel"})",
         R"({"id":"3","error":{"code":-2,"message":"missing params"}})"},
        {R"({"id":"4","method":"config.get-channel","params":{"name":"Fiveg"}})",
         R"({"id":"4","error":{"code":-2,"message":"unknown channel: Fiveg"}})"},
        {R"({"id":"5","method":"config.nope"})",
         R"({"id":"5","error":{"code":-1,"message":"unknown config method: config.nope"}})"},
        {R"({"id":"6","method":"hooks.remove"})",
         R"({"id":"6","error":{"code":-1,"message":"unknown hooks method: hooks.remove"}})"},
        {R"({"id":"7","method":"skills.list"})",
         R"({"id":"7","error":{"code":-1,"message":"unknown skills method: skills.list"}})"},
        {R"({"id":"8","method":"hooks.trust","params":{"key":"k"}})",
         R"({"id":"8","error":{"code":-2,"message":"missing params.current_hash"}})"},
        {R"({"id":"9","method":"skills.get"})",
         R"({"id":"9","error":{"code":-2,"message":"missing params.name"}})"},
        {R"({"id":"10","method":"hooks.set-enabled","params":{"key":"k","enabled":true}})",
         R"({"id":"10","result":{"enabled":true,"key":"k","ok":true}})"},
    };
    // One request at a time, so each answer is matched to its request by order and compared byte
    // for byte.
    for (const auto& [request, response] : exchanges) {
        ASSERT_TRUE(child.write_line(request));
        EXPECT_EQ(child.read_line(kTimeout), response) << request;
    }
    // Checked field by field because the hook key contains the temporary path. The key joins the
    // hooks file path, the event in kebab case and two indexes, 0 and 0 for the only hook in the
    // file.
    ASSERT_TRUE(child.write_line(R"({"id":"l","method":"hooks.list"})"));
    const json listed = json::parse(child.read_line(kTimeout).value());
    EXPECT_EQ(listed["result"]["hooks"][0]["key"], hooks_file + ":session-start:0:0");
    // Still untrusted: set-enabled on key "k" did not trust anything, and no hooks.trust was sent
    // for this hook.
    EXPECT_EQ(listed["result"]["hooks"][0]["trust_status"], "untrusted");
    EXPECT_EQ(listed["result"]["user_hooks_path"], hooks_file);
    // Closing standard input is what ends the server; a clean end exits with 0.
    child.close_stdin();
    EXPECT_EQ(child.wait_exit(kTimeout), 0);
}

// All twenty writes go out in one burst, so the server may handle them at the same time even
// though every one changes the same configuration. The final load checks that no update overwrote
// another one.
TEST_F(ConfigFamilies, ConcurrentWritesKeepEveryKey) {
    StdioHarness child = start({"stdio"});
    std::vector<json> requests;
    // Keys k0 to k7, with even-numbered keys enabled and odd-numbered keys disabled.
    for (int i = 0; i < 8; ++i) {
        requests.push_back({{"method", "hooks.set-enabled"},
                            {"params", {{"key", "k" + std::to_string(i)}, {"enabled", i % 2 == 0}}}});
    }
    // One config.set-channel request for each of five channels, each given its own name as token.
    for (const char* channel : {"fiveg", "whatsapp", "feishu", "wecom", "weixin"}) {
        requests.push_back({{"method", "config.set-channel"},
                            {"params", {{"name", channel}, {"config", {{"token", channel}}}}}});
    }
    requests.push_back({{"method", "config.set-language"}, {"params", {{"language", "de"}}}});
    requests.push_back({{"method", "config.set-skills-root"}, {"params", {{"path", "/s"}}}});
    requests.push_back({{"method", "config.set-system-prompt"}, {"params", {{"prompt", "p"}}}});
    requests.push_back({{"method", "config.set-default"}, {"params", {{"model", "m"}}}});
    // Adds a ninth key, "t", to the hooks state, next to k0 to k7.
    requests.push_back({{"method", "hooks.trust"}, {"params", {{"key", "t"}, {"current_hash", "h"}}}});
    for (const char* id : {"a", "b"}) {
        requests.push_back({{"method", "config.add-provider"},
                            {"params", {{"provider", {{"id", id}, {"type", "google"}}}}}});
    }
    // 8 hook switches, 5 channels, 4 single settings, 1 trust and 2 providers make 20.
    ASSERT_EQ(requests.size(), 20u);
    std::string burst;
    // Ids are assigned only after all requests are built. Each request is serialized on its own
    // newline-terminated line.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        requests[i]["id"] = std::to_string(i);
        burst += platform::write_json(requests[i]) + "\n";
    }
    ASSERT_TRUE(child.write_raw(burst));
    std::set<std::string> answered;
    // Answers may come back in any order, so they are gathered by id. Twenty distinct ids prove
    // that each request was answered exactly once.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const json line = json::parse(child.read_line(kTimeout).value());
        EXPECT_TRUE(line.contains("result")) << line;
        answered.insert(line["id"].get<std::string>());
    }
    EXPECT_EQ(answered.size(), 20u);

    // Sent only after all twenty answers have arrived, so the load sees every completed write.
    ASSERT_TRUE(child.write_line(R"({"id":"load","method":"config.load"})"));
    const json config = json::parse(child.read_line(kTimeout).value())["result"];
    // 9 = k0 to k7 plus t. k3 is odd and therefore disabled, and each state entry holds only the
    // field that was written to it.
    EXPECT_EQ(config["hooks"]["state"].size(), 9u);
    EXPECT_EQ(config["hooks"]["state"]["k3"], json({{"enabled", false}}));
    EXPECT_EQ(config["hooks"]["state"]["t"], json({{"trusted_hash", "h"}}));
    // All five channels, both providers and every single setting must be present after the
    // concurrent writes.
    EXPECT_EQ(config["channels"].size(), 5u);
    EXPECT_EQ(config["channels"]["wecom"], json({{"token", "wecom"}}));
    EXPECT_EQ(config["language"], "de");
    EXPECT_EQ(config["skills_root"], "/s");
    EXPECT_EQ(config["system_prompt"], "p");
    EXPECT_EQ(config["defaults"]["model"], "m");
    EXPECT_EQ(config["providers"].size(), 2u);
    child.close_stdin();
    EXPECT_EQ(child.wait_exit(kTimeout), 0);
}

}  // namespace
