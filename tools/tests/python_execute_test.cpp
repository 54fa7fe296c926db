/*
 * Tests for the python_execute tool: its name, tags, guidelines and parameter schema, the input
 * checks that run before any process or checkpoint, timeout parsing, the prefix put on failed
 * results, and whole runs in a session scratch directory. For whole runs, a fake uv locks, makes
 * the venv and installs packages. A recording checkpoint double shows the workspace snapshot and
 * commit around each run that passed the checks, a failed installation included.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testkit/fake_uv.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/python/python_execute_tool.h"
#include "tools/tests/fresh_index_health.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Text of the first content item; at() throws std::out_of_range on empty content, and std::get
// throws std::bad_variant_access when that item is not text.
std::string text_of(const ToolResult& result) {
    return std::get<ToolContent::Text>(result.content.at(0).item).text;
}

// A checkpoint session that records its calls.
class RecordingCheckpoint final : public run_process::WorkspaceCheckpoint {
public:
    // Records the workspace and returns an empty snapshot, so tests compare only the order of
    // calls.
    std::unique_ptr<Snapshot> snapshot_workspace(const fs::path& workspace) override {
        calls.push_back("snapshot " + workspace.string());
        return std::make_unique<Snapshot>();
    }
    // Always succeeds, so a run's result never depends on the commit.
    std::expected<void, std::string> commit_snapshot(const fs::path& workspace,
                                                     std::unique_ptr<Snapshot>) override {
        calls.push_back("commit " + workspace.string());
        return {};
    }
    std::vector<std::string> calls;
};

// Only code is required, and the schema sets no top-level additionalProperties, while env values
// and packages items are typed as strings.
TEST(PythonExecuteToolTest, DescribesItself) {
    const auto tool = PythonExecuteTool::with_workspace_and_runtime_cwd("/tmp", std::nullopt, std::nullopt);
    EXPECT_EQ(tool.name(), "python_execute");
    EXPECT_FALSE(tool.deferred());
    EXPECT_THAT(tool.tags(), testing::IsSupersetOf({"python", "packages", "windows"}));
    // What a model must learn to call it right: the source goes in code, one-off
    // dependencies in packages, lasting ones through run_process.
    for (const char* phrase : {"Python source in code", "dependencies in packages",
                               "through run_process", "sys.argv"})
        EXPECT_THAT(*tool.prompt_guidelines(), testing::Contains(testing::HasSubstr(phrase)))
            << phrase;
    const json schema = tool.parameters();
    EXPECT_EQ(schema["required"], json::array({"code"}));
    EXPECT_FALSE(schema.contains("additionalProperties"));
    EXPECT_EQ(schema["properties"]["env"]["additionalProperties"], json({{"type", "string"}}));
    EXPECT_EQ(schema["properties"]["packages"]["items"], json({{"type", "string"}}));
}

// Blank or non-string code counts as missing. A non-array gives the "array of strings" message,
// and a bad item, a number included, gives the "non-empty strings" one. The empty checkpoint log
// shows each call ending before the snapshot.
TEST(PythonExecuteToolTest, RefusesBadParametersBeforeAnyProcess) {
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(), "Missing required parameter: code"},
        {{{"code", " \n\t"}}, "Missing required parameter: code"},
        {{{"code", 7}}, "Missing required parameter: code"},
        {{{"code", "1"}, {"packages", "numpy"}}, "Parameter packages must be an array of strings"},
        {{{"code", "1"}, {"packages", {"numpy", " "}}},
         "Parameter packages must be an array of non-empty strings"},
        {{{"code", "1"}, {"args", {1}}}, "Parameter args must be an array of non-empty strings"},
        {{{"code", "1"}, {"args", json::object()}}, "Parameter args must be an array of strings"},
        {{{"code", "1"}, {"env", {{"A", 1}}}}, "Parameter env must be an object with string values"},
    };
    auto checkpoint = std::make_shared<RecordingCheckpoint>();
    const auto tool = PythonExecuteTool::with_workspace_and_runtime_cwd("/tmp", "/ws", std::nullopt)
                          .with_backup(checkpoint);
    for (const auto& [input, message] : cases) {
        const auto result = tool.execute(input, nullptr, {});
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(text_of(result), message) << input;
    }
    EXPECT_TRUE(checkpoint->calls.empty());
}

// Missing, zero, negative or string timeouts fall back to 120 seconds; positive numbers,
// fractional or unsigned, are taken as they are.
TEST(PythonExecuteToolTest, ReadsTheTimeout) {
    const std::vector<std::pair<json, double>> cases = {
        {json::object(), 120.0},        {{{"timeout", 0}}, 120.0},   {{{"timeout", -1}}, 120.0},
        {{{"timeout", "30"}}, 120.0},   {{{"timeout", 2.5}}, 2.5},   {{{"timeout", 7u}}, 7.0},
    };
    for (const auto& [input, seconds] : cases)
        EXPECT_EQ(python_execute::parse_timeout_seconds(input), seconds) << input;
}

// Text items are joined by newlines after "P:\n" and the image is dropped; an empty result gives
// just "P:\n".
TEST(PythonExecuteToolTest, PrefixesAFailedResultsTexts) {
    ToolResult result{{ToolContent::text("a"), ToolContent::image("x", "image/png"), ToolContent::text("b")},
                      true};
    EXPECT_EQ(text_of(python_execute::prefix_error("P", result)), "P:\na\nb");
    EXPECT_EQ(text_of(python_execute::prefix_error("P", ToolResult{})), "P:\n");
}

// Runs in a session scratch directory with the fake uv making its environment; the
// health file is fresh, so installs probe no index.
class PythonExecuteRunTest : public ::testing::Test {
protected:
    // The health file seeded in the temporary home lets package installs go ahead without probing
    // an index.
    PythonExecuteRunTest() {
        fs::create_directories(scratch);
        python::seed_fresh_index_health(home.path());
    }

    // A fresh tool per call shares the fixture's checkpoint, so its log accumulates across the
    // runs of one test.
    ToolResult run(const json& input, const ProgressCallback& progress = {}) {
        const auto tool = PythonExecuteTool::with_workspace_and_runtime_cwd(scratch.string(), "/ws",
                                                                             std::nullopt)
                              .with_backup(checkpoint);
        return tool.execute(input, nullptr, progress);
    }

    testkit::TempHome home;
    testkit::FakeUv uv;
    testkit::TempDir temp;
    fs::path scratch = fs::canonical(temp.path()) / "scratch" / "s1";
    std::shared_ptr<RecordingCheckpoint> checkpoint = std::make_shared<RecordingCheckpoint>();
};

// The printed argv shows the code runs with -c and the args follow unchanged, blanks kept. The
// three uv runs are lock, venv, then pip install against the scratch venv with the requirement as
// given.
TEST_F(PythonExecuteRunTest, InstallsThenRunsTheCodeWithItsArguments) {
    const auto result = run({{"code", "import sys; print(sys.argv)"},
                             {"packages", {"requests>=2,<3"}},
                             {"args", {"a b", " c"}},
                             {"env", {{"GREETING", "hi"}}}});
    EXPECT_FALSE(result.is_error) << text_of(result);
    EXPECT_EQ(text_of(result), "['-c', 'a b', ' c']\n");
    const auto runs = uv.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2]["argv"], json({"pip", "install", "--python", (scratch / ".venv").string(),
                                     "requests>=2,<3"}));
    EXPECT_EQ(checkpoint->calls, (std::vector<std::string>{"snapshot /ws", "commit /ws"}));
    // No packages: no installation.
    EXPECT_EQ(text_of(run({{"code", "print(1)"}, {"packages", json::array()}})), "1\n");
    EXPECT_EQ(uv.count("pip"), 1u);
}

// The error text starts with "Package installation failed:" followed by uv's output. The code
// never ran, so no file named ran exists, and no progress update was sent. The checkpoint still
// saw one snapshot and one commit.
TEST_F(PythonExecuteRunTest, AFailedInstallationStopsBeforeTheCode) {
    uv.fail("pip", 1, "No solution found for nonsense\n");
    std::vector<std::string> updates;
    const auto result = run({{"code", "open('ran', 'w')"}, {"packages", {"nonsense"}}},
                            [&](const ToolResult& update) { updates.push_back(text_of(update)); });
    EXPECT_TRUE(result.is_error);
    EXPECT_TRUE(text_of(result).starts_with("Package installation failed:\nNo solution found for nonsense"))
        << text_of(result);
    EXPECT_FALSE(fs::exists(scratch / "ran"));
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(checkpoint->calls, (std::vector<std::string>{"snapshot /ws", "commit /ws"}));
}

}  // namespace
}  // namespace tools
