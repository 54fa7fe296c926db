/*
 * Tests the runtime profiles. allows_method and allows_tool give Cloud allow-lists, and Local
 * accepts what Cloud refuses. ToolExecutionGuard::validate checks each tool call's paths, glob
 * patterns and process options against a cloud workspace. The CloudGuard fixture builds a real
 * tree with a link out of the workspace and a dangling link, so the link resolution in validate
 * and profile::normalize_for_matching is exercised on disk.
 */
#include "cli-core/handler/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testkit/temp_dir.h"

namespace cli_core {
namespace {

namespace fs = std::filesystem;

TEST(RuntimeProfile, CloudAllowLists) {
    // agent.x passes, while tool.foo below does not: of the tool family only tool.respond is on
    // the list.
    for (const std::string method : {"ping", "tool.respond", "permission.respond", "agent.x",
                                     "session.list", "temporal.resolve", "request.cancel"}) {
        EXPECT_TRUE(allows_method(RuntimeProfile::Cloud, method)) << method;
    }
    // Each name is refused by Cloud and allowed by Local, including permission.set_hold, though
    // permission.respond is allowed.
    for (const std::string method : {"config.load", "hooks.list", "images.save", "skills.get",
                                     "backup.list-turns", "ocr.status", "python-runtime.status",
                                     "weixin.poll-once", "permission.set_hold", "tool.foo"}) {
        EXPECT_FALSE(allows_method(RuntimeProfile::Cloud, method)) << method;
        EXPECT_TRUE(allows_method(RuntimeProfile::Local, method)) << method;
    }
    EXPECT_TRUE(allows_tool(RuntimeProfile::Cloud, "run_process"));
    EXPECT_FALSE(allows_tool(RuntimeProfile::Cloud, "python_execute"));
    EXPECT_TRUE(allows_tool(RuntimeProfile::Local, "python_execute"));
}

class CloudGuard : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary directory is made canonical so that expected messages, built from root,
        // match the link-resolved paths the guard reports.
        root = fs::canonical(dir.path());
        fs::create_directories(root / "ws" / "sub");
        fs::create_directories(root / "other");
        fs::create_directories(root / "ws2");
        // ws/escape points to a directory outside the workspace; ws/dangling points to
        // other/new.txt, which does not exist.
        fs::create_directory_symlink(root / "other", root / "ws" / "escape");
        fs::create_symlink(root / "other" / "new.txt", root / "ws" / "dangling");
    }

    std::string ws() const { return (root / "ws").string(); }
    GuardResult check(std::string_view tool, const nlohmann::json& params) const {
        // A new guard per call, with the workspace path in both positions; relative paths resolve
        // against ws.
        return ToolExecutionGuard(ws(), ws(), RuntimeProfile::Cloud).validate(tool, params);
    }
    std::string outside(const fs::path& path) const {
        return "path is outside cloud workspace: " + path.string();
    }

    testkit::TempDir dir;
    fs::path root;
};

struct GuardCase {
    std::string tool;
    nlohmann::json params;
    std::string error;  // empty: allowed
};

TEST_F(CloudGuard, ChecksEachToolCall) {
    // Paths below a missing directory ("new/dir/../f.txt") resolve lexically. ws2 is outside
    // despite sharing the "ws" prefix. Timeouts above 120 s fail, 1e16 prints as an integer, and
    // non-numeric timeouts and non-string patterns are not checked. Shell wrappers are caught by
    // base name, ignoring case and ".exe", and also as argv[0]; "terminal" mode compares with
    // case.
    const std::vector<GuardCase> cases = {
        {"python_execute", {{"code", "1"}}, "tool is not allowed in cloud profile: python_execute"},
        {"read", {{"file_path", "notes.txt"}}, ""},
        {"read", {{"file_path", "new/dir/../f.txt"}}, ""},
        {"read", nlohmann::json::object(), "missing params.file_path"},
        {"write", {{"file_path", "../other.txt"}}, outside(root / "other.txt")},
        {"write", {{"file_path", (root / "ws2" / "a").string()}}, outside(root / "ws2" / "a")},
        // Paths compare with their letter case.
        {"write", {{"file_path", (root / "WS" / "a").string()}}, outside(root / "WS" / "a")},
        // Links are resolved, also for files that do not exist yet and dangling links.
        {"write", {{"file_path", "escape/new.txt"}}, outside(root / "other" / "new.txt")},
        {"write", {{"file_path", "dangling"}}, outside(root / "other" / "new.txt")},
        {"write", {{"file_path", "sub/../../other/x"}}, outside(root / "other" / "x")},
        {"write", {{"file_path", "new/../escape/x"}}, outside(root / "other" / "x")},
        {"ls", nlohmann::json::object(), ""},
        {"grep", {{"path", "/"}}, outside("/")},
        {"glob", {{"pattern", "src/**/*.txt"}}, ""},
        {"glob", {{"pattern", "../*.txt"}}, "glob pattern must not escape the cloud workspace"},
        {"glob", {{"pattern", "/tmp/*.txt"}}, "glob pattern must be relative in cloud profile"},
        {"glob", {{"pattern", 5}}, ""},
        {"run_process", {{"timeout", 120}}, ""},
        {"run_process", {{"timeout", 120.5}}, "timeout exceeds cloud profile limit: 120.5s > 120s"},
        {"run_process", {{"timeout", 300}}, "timeout exceeds cloud profile limit: 300s > 120s"},
        {"run_process",
         {{"timeout", 1e16}},
         "timeout exceeds cloud profile limit: 10000000000000000s > 120s"},
        {"run_process", {{"timeout", "999"}}, ""},
        {"run_process",
         {{"program", "/bin/BASH"}},
         "run_process direct shell wrappers are not allowed in cloud profile"},
        {"run_process",
         {{"program", "bash.exe"}},
         "run_process direct shell wrappers are not allowed in cloud profile"},
        {"run_process",
         {{"program", "PowerShell"}},
         "run_process direct shell wrappers are not allowed in cloud profile"},
        {"run_process",
         {{"argv", {"sh", "-c", "ls"}}},
         "run_process direct shell wrappers are not allowed in cloud profile"},
        {"run_process", {{"argv", nlohmann::json::array()}}, ""},
        {"run_process", {{"program", "python3"}}, ""},
        {"run_process",
         {{"mode", "terminal"}},
         "run_process terminal mode is not allowed in cloud profile"},
        {"run_process", {{"mode", "Terminal"}, {"program", "sh"}}, ""},
        {"run_process", {{"cwd", "../other"}}, outside(root / "other")},
        {"web_fetch", {{"url", "x"}}, ""},
    };
    for (const GuardCase& c : cases) {
        // Names the failing case, since the loop shares one test.
        SCOPED_TRACE(c.tool + " " + c.params.dump());
        const GuardResult result = check(c.tool, c.params);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            // ASSERT stops the case before error() is read on a result that passed.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST_F(CloudGuard, WithoutWorkspaceEveryPathCheckFails) {
    // Without a workspace, ls fails even with no path given, while web_search, which takes no
    // path, still passes.
    const ToolExecutionGuard guard(ws(), std::nullopt, RuntimeProfile::Cloud);
    EXPECT_EQ(guard.validate("ls", nlohmann::json::object()).error(),
              "cloud profile requires params.workspace or params.cwd");
    EXPECT_TRUE(guard.validate("web_search", nlohmann::json::object()));
}

TEST(LocalGuard, AllowsEverything) {
    // Local validates nothing: any tool, system path or terminal mode passes.
    const ToolExecutionGuard guard("/", std::nullopt, RuntimeProfile::Local);
    EXPECT_TRUE(guard.validate("python_execute", {{"file_path", "/etc/passwd"}}));
    EXPECT_TRUE(guard.validate("run_process", {{"mode", "terminal"}}));
}

TEST(NormalizeForMatching, ResolvesLexicallyBelowTheNearestExistingDirectory) {
    // The base does not exist, so resolution is purely lexical: "b/./c/../d" becomes
    // /nonexistent-root/a/b/d.
    EXPECT_EQ(profile::normalize_for_matching("b/./c/../d", "/nonexistent-root/a"),
              "/nonexistent-root/a/b/d");
    // Steps above the root stop at "/": three ".." from /nonexistent-root/a leave /x.
    EXPECT_EQ(profile::normalize_for_matching("../../../x", "/nonexistent-root/a"), "/x");
}

}  // namespace
}  // namespace cli_core
