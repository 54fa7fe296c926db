/*
 * Tests reading hooks files, hashing handlers, and discovering hooks both from the user file
 * beside the config and from the project file under the working directory. parse_hooks_file turns
 * JSON text into events and groups and reports faults with a line and column. compute_hook_hash
 * hashes a fixed JSON text of a handler. discover_hooks joins both files with the enabled and
 * trust state stored in the config's hooks.state, keyed by file path, event, group index and
 * handler index.
 */
#include "config/hook_discovery.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/config_store.h"
#include "platform/sha256.h"
#include "testkit/files.h"
#include "testkit/special_files.h"
#include "testkit/temp_dir.h"

namespace config::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;


// The file parses even though it holds a lowercase event name, extra handler members and an
// integer where a group is expected. into_groups gives five event entries in its own order, not
// the file's: PreToolUse first and SessionStart fourth. timeout_sec is read into the timeout.
TEST(HooksFileTest, ReadsEventsGroupsAndBothMemberNames) {
    auto file = parse_hooks_file(R"({"hooks":{"Stop":[1],"pretooluse":[],
        "PreToolUse":[{"matcher":null,"hooks":[{"type":"command","command":"ls",
            "command_windows":"dir","timeout_sec":5,"async":true,"statusMessage":"s","x":1}]}],
        "SessionStart":[{"matcher":"resume","hooks":[{"type":"prompt","whatever":1}]}]}})");
    ASSERT_TRUE(file) << file.error();
    auto groups = std::move(file->hooks).into_groups();
    ASSERT_EQ(groups.size(), 5u);
    const HookHandlerConfig& handler = groups[0].second.at(0).hooks.at(0);
    EXPECT_EQ(handler.command.command, "ls");
    EXPECT_EQ(handler.command.command_windows, "dir");
    EXPECT_EQ(handler.command.timeout, 5u);
    EXPECT_TRUE(handler.command.async);
    EXPECT_EQ(groups[3].second.at(0).hooks.at(0).type, HookHandlerType::Prompt);
    EXPECT_TRUE(parse_hooks_file("{}"));
    EXPECT_TRUE(parse_hooks_file(R"( {"hooks":{}} )"));
}

// One bad handler fails the whole file. The position is the last byte of the refused value: in the
// first case the handler object's closing brace is at column 50, and for `"hooks":null` the last
// `l` is at column 13.
TEST(HooksFileTest, OneBadHandlerSpoilsTheFile) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"ls"}]}]}})", "missing field `type` at line 1 column 50"},
        {R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"shell"}]}]}})",
         "unknown variant `shell`, expected one of `command`, `prompt`, `agent` at line 1 column 50"},
        {R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command"}]}]}})", "missing field `command` at line 1 column 52"},
        {R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"a","timeout":1,"timeout_sec":1}]}]}})",
         "duplicate field `timeout` at line 1 column 94"},
        {R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"a","async":null}]}]}})",
         "invalid type: null, expected a boolean at line 1 column 79"},
        {R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"a","timeout":-1}]}]}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 79"},
        {R"({"hooks":{"PreToolUse":"x"}})", "invalid type: string \"x\", expected a sequence at line 1 column 26"},
        {R"({"hooks":null})", "invalid type: null, expected struct HookEventsToml at line 1 column 13"},
    };
    for (const Case& c : cases) {
        auto file = parse_hooks_file(c.text);
        ASSERT_FALSE(file) << c.text;
        EXPECT_EQ(file.error(), c.error) << c.text;
    }
    // Over several lines the line and column are those of the refused handler's end.
    auto spread = parse_hooks_file("{\"hooks\": {\n  \"PostToolUse\": [{\"hooks\": [\n    {\"type\": \"command\",\n     \"command\": \"a\", \"async\": null}]}]}}");
    ASSERT_FALSE(spread);
    EXPECT_EQ(spread.error(), "invalid type: null, expected a boolean at line 4 column 35");
    // A repeated top-level key is refused by the reader itself; only the line is checked here.
    auto repeated = parse_hooks_file(R"({"hooks":{},"hooks":{}})");
    ASSERT_FALSE(repeated);
    EXPECT_TRUE(repeated.error().starts_with("duplicate field `hooks` at line 1")) << repeated.error();
}

// With no timeout given the result is 10 seconds; a given timeout is clamped to the range 1 to
// 300, so 0 becomes 1 and 1000 becomes 300.
TEST(HooksFileTest, TimeoutLimits) {
    EXPECT_EQ(effective_timeout_seconds(std::nullopt), 10u);
    EXPECT_EQ(effective_timeout_seconds(0), 1u);
    EXPECT_EQ(effective_timeout_seconds(42), 42u);
    EXPECT_EQ(effective_timeout_seconds(1000), 300u);
}

// The hash covers compact JSON text with a fixed member order. A command handler lists every
// command field, with null for unset ones; a prompt handler carries only its type; a missing
// matcher is written as null.
TEST(HookHashTest, HashesTheCanonicalText) {
    HookHandlerConfig handler;
    handler.command.command = "ls";
    EXPECT_EQ(compute_hook_hash(HookEventName::PreToolUse, "run_process", handler),
              platform::sha256_hex(
                  R"({"event_name":"PreToolUse","matcher":"run_process","handler":{"type":"command",)"
                  R"("command":"ls","commandWindows":null,"timeout":null,"async":false,"statusMessage":null}})"));
    HookHandlerConfig prompt;
    prompt.type = HookHandlerType::Prompt;
    EXPECT_EQ(compute_hook_hash(HookEventName::SessionStart, std::nullopt, prompt),
              platform::sha256_hex(
                  R"({"event_name":"SessionStart","matcher":null,"handler":{"type":"prompt"}})"));
}

// The hooks file sits beside the config file. A bare file name gives a bare "hooks.json", while
// the root or an empty path gives "./hooks.json".
TEST(HookDiscoveryTest, PathsOfTheUserFile) {
    EXPECT_EQ(user_hooks_path("/a/b/config.toml"), "/a/b/hooks.json");
    EXPECT_EQ(user_hooks_path("config.toml"), "hooks.json");
    EXPECT_EQ(user_hooks_path("/"), "./hooks.json");
    EXPECT_EQ(user_hooks_path(""), "./hooks.json");
}

// Places config.toml and the user hooks file together under home, and the project hooks file in a
// hidden directory under work, all inside one temp dir that lives as long as the test.
class HookDiscoveryFixture : public ::testing::Test {
protected:
    fs::path config_path() const { return dir_.path() / "home" / "config.toml"; }
    fs::path user_file() const { return dir_.path() / "home" / "hooks.json"; }
    fs::path cwd() const { return dir_.path() / "work"; }
    fs::path project_file() const { return cwd() / ".kestrune" / "hooks.json"; }

    // Changes one hook state through a full load, change and save cycle on the config file; the
    // first load creates the file from the template.
    void set_state(const std::string& key, HookStateConfig state) {
        const ConfigStore store(config_path());
        AppConfig config = store.load().value();
        config.hooks.state[key] = std::move(state);
        ASSERT_TRUE(store.save(config));
    }

    HooksListResult list() { return discover_hooks(config_path().string(), cwd().string()); }

    testkit::TempDir dir_;
};

// Within a file, entries follow a fixed event order rather than file order, so pre comes before
// post even though post is written first. display_order runs on across both files. A stored hash
// equal to the current one is Trusted, a different hash is Modified and no state is Untrusted. The
// agent handler needs no trust but is reported as unsupported.
TEST_F(HookDiscoveryFixture, ListsBothFilesWithKeysOrderAndTrust) {
    testkit::write_text_file(user_file(), R"({"hooks":{"PostToolUse":[{"hooks":[{"type":"command","command":"b"}]}],
        "PreToolUse":[{"matcher":"write","hooks":[{"type":"command","command":"a"},{"type":"agent"}]}]}})");
    testkit::write_text_file(project_file(), R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"type":"command","command":"c"}]}]}})");
    const std::string user = user_file().string();
    const std::string pre0 = user + ":pre-tool-use:0:0";
    const std::string post0 = user + ":post-tool-use:0:0";
    // Takes the hash from a first listing so that the stored state can match it exactly.
    const auto hash = list().hooks.at(0).current_hash;
    set_state(pre0, {false, hash});
    set_state(post0, {std::nullopt, "stale"});

    const HooksListResult result = list();
    ASSERT_EQ(result.hooks.size(), 4u);
    EXPECT_EQ(result.hooks[0].key, pre0);
    EXPECT_EQ(result.hooks[1].key, user + ":pre-tool-use:0:1");
    EXPECT_EQ(result.hooks[2].key, post0);
    EXPECT_EQ(result.hooks[3].key, project_file().string() + ":user-prompt-submit:0:0");
    EXPECT_EQ(result.hooks[3].source, HookSource::Project);
    EXPECT_EQ(result.hooks[3].display_order, 3u);
    EXPECT_FALSE(result.hooks[0].enabled);
    EXPECT_EQ(result.hooks[0].trust_status, HookTrustStatus::Trusted);
    EXPECT_EQ(result.hooks[1].trust_status, HookTrustStatus::Trusted);  // agent: no trust needed
    EXPECT_FALSE(result.hooks[1].requires_trust);
    EXPECT_EQ(result.hooks[2].trust_status, HookTrustStatus::Modified);
    EXPECT_EQ(result.hooks[3].trust_status, HookTrustStatus::Untrusted);
    EXPECT_EQ(result.warnings, std::vector<std::string>{"unsupported hook handler type in " + user +
                                                        " at pre-tool-use:0:1"});
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(json(result)["project_hooks_path"], project_file().string());
    EXPECT_EQ(json(result.hooks[1]),
              json({{"async", false}, {"current_hash", result.hooks[1].current_hash},
                    {"display_order", 1}, {"enabled", true}, {"event_name", "PreToolUse"},
                    {"handler_type", "agent"}, {"key", result.hooks[1].key}, {"matcher", "write"},
                    {"requires_trust", false}, {"source", "user"}, {"source_path", user},
                    {"trust_status", "trusted"}}));
}

// The broken file adds one error line and no hooks, and the project hook is still listed, numbered
// from zero. With no working directory, only the broken user file is searched, so nothing is
// found.
TEST_F(HookDiscoveryFixture, ABrokenFileIsReportedAndTheOtherStillListed) {
    testkit::write_text_file(user_file(), R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command"}]}]}})");
    testkit::write_text_file(project_file(), R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"x"}]}]}})");
    const HooksListResult result = list();
    ASSERT_EQ(result.hooks.size(), 1u);
    EXPECT_EQ(result.hooks[0].display_order, 0u);
    EXPECT_EQ(result.errors, std::vector<std::string>{"failed to parse hooks config " +
                                                      user_file().string() +
                                                      ": missing field `command` at line 1 column 52"});
    EXPECT_EQ(discover_hook_entries(config_path().string(), std::nullopt).size(), 0u);
}

// Rows: special files standing as the project hooks file. The listing answers: an
// oversized file with an error, the others as no file; once removed, the file lists.
TEST_F(HookDiscoveryFixture, SpecialHooksFilesNeverBlockTheListing) {
    fs::create_directories(project_file().parent_path());
    for (const testkit::SpecialFile kind : testkit::all_special_files()) {
        SCOPED_TRACE(std::string(testkit::special_file_name(kind)));
        // Every kind is made at 400 << 20 = 419430400 bytes, far above the 4194304-byte limit in
        // the expected error.
        testkit::make_special_file(project_file(), kind, std::uint64_t{400} << 20);
        const HooksListResult result = list();
        EXPECT_TRUE(result.hooks.empty());
        if (kind == testkit::SpecialFile::sparse_oversized) {
            EXPECT_EQ(result.errors, std::vector<std::string>{"failed to read hooks config " + project_file().string() +
                                                              ": file is larger than 4194304 bytes"});
        } else {
            EXPECT_TRUE(result.errors.empty());
        }
        // Once a regular file replaces the special one at the same path, it lists normally.
        fs::remove(project_file());
        testkit::write_text_file(project_file(), R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"x"}]}]}})");
        EXPECT_EQ(list().hooks.size(), 1u);
        fs::remove(project_file());
    }
}

// Renaming timeout to timeout_sec leaves the hash unchanged, so the stored state still matches and
// the hook stays Trusted; changing the command makes it Modified.
TEST_F(HookDiscoveryFixture, RenamingTimeoutKeepsTheHashAndAChangedCommandIsModified) {
    testkit::write_text_file(user_file(), R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"a","timeout":5}]}]}})");
    const HookMetadata before = list().hooks.at(0);
    set_state(before.key, {std::nullopt, before.current_hash});
    testkit::write_text_file(user_file(), R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"a","timeout_sec":5}]}]}})");
    EXPECT_EQ(list().hooks.at(0).trust_status, HookTrustStatus::Trusted);
    testkit::write_text_file(user_file(), R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"b","timeout":5}]}]}})");
    EXPECT_EQ(list().hooks.at(0).trust_status, HookTrustStatus::Modified);
}

// When the config cannot be parsed, no stored state is applied: the hook lists as enabled and
// Untrusted, and the config fault is not added to errors.
TEST_F(HookDiscoveryFixture, UnloadableConfigurationLeavesEveryHookUntrusted) {
    testkit::write_text_file(user_file(), R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command","command":"a"}]}]}})");
    testkit::write_text_file(config_path(), "not toml at all [");
    const HooksListResult result = list();
    ASSERT_EQ(result.hooks.size(), 1u);
    EXPECT_EQ(result.hooks[0].trust_status, HookTrustStatus::Untrusted);
    EXPECT_TRUE(result.hooks[0].enabled);
    EXPECT_TRUE(result.errors.empty());
}

// A missing matcher matches every query, including none. A set matcher matches only the identical
// string, case included, and an empty matcher does not match "write".
TEST(HookDiscoveryEntryTest, MatchingIsExact) {
    HookDiscoveryEntry entry;
    EXPECT_TRUE(entry.matches(std::nullopt));
    EXPECT_TRUE(entry.matches("anything"));
    entry.matcher = "write";
    EXPECT_TRUE(entry.matches("write"));
    EXPECT_FALSE(entry.matches("Write"));
    EXPECT_FALSE(entry.matches(std::nullopt));
    entry.matcher = "";
    EXPECT_FALSE(entry.matches("write"));
}

// Only a state with neither enabled nor a hash set is removed; enabled=false alone, or a hash
// alone, keeps the entry.
TEST(HookStateTest, CleanupRemovesOnlyEmptyEntries) {
    AppConfig config;
    config.hooks.state["empty"] = {};
    config.hooks.state["off"] = {false, std::nullopt};
    config.hooks.state["hash"] = {std::nullopt, "h"};
    cleanup_empty_hook_states(config);
    EXPECT_EQ(config.hooks.state.size(), 2u);
    EXPECT_FALSE(config.hooks.state.contains("empty"));
}

}  // namespace
}  // namespace config::hooks
