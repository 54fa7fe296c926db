/*
 * Runs uv package commands through the process runner and reads back, from the fake uv's recorded
 * runs, which index each run received in UV_DEFAULT_INDEX. Install commands that fail on one index
 * are retried on the next and the working index is stored in the workspace policy; lock-type
 * commands run once on their pinned index; other commands run once with the caller's environment.
 * The global health file and the workspace policy file are read back after the runs.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testkit/fake_uv.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/python/package_index_selection.h"
#include "tools/run_process/runner.h"
#include "tools/tests/fake_managed_python.h"
#include "tools/tests/fresh_index_health.h"

namespace tools::run_process {
namespace {

namespace fs = std::filesystem;
namespace index = tools::python;

// Text of the first content item; at() throws if the result has no content and std::get throws if
// that item is not text.
std::string text_of(const ToolResult& result) {
    return std::get<ToolContent::Text>(result.content.at(0).item).text;
}

// Package commands through the runner, against a fake uv that fails with a TLS error
// on the first built-in index. The health file is fresh, so nothing is probed and the
// never-probed indexes rank by priority.
class PackageIndexRunnerTest : public ::testing::Test {
protected:
    PackageIndexRunnerTest() {
        // Any uv run given the tuna index fails with this TLS message.
        uv.fail(url_of("tuna"), 2, "error: TLS handshake failure\n");
        // Empty interpreter and pyvenv.cfg files lay out ws/.venv for the runner.
        testkit::write_text_file(workspace / ".venv" / "bin" / "python", "");
        testkit::write_text_file(workspace / ".venv" / "pyvenv.cfg", "");
        // The fake uv's directory comes first on PATH, so the program "uv" resolves to it.
        const std::string path = uv.dir().string() + ":/usr/bin:/bin";
        python->shell = {{"PATH", path}};
        python->context = PythonExecutionContext{
            "/usr/bin/python3", {}, {{"PATH", path}}, (workspace / ".venv").string(), true};
        index::seed_fresh_index_health(home.path());
    }

    ToolResult run(std::vector<std::string> args) {
        ProcessCall call;
        call.program = "uv";
        call.args = std::move(args);
        call.place = {workspace, workspace, std::nullopt};
        // The caller's own index: install and lock runs replace it, other commands keep it.
        call.env = {{"UV_DEFAULT_INDEX", "https://caller.test/simple"}};
        return execute_run_process(call, python);
    }

    // "<UV_DEFAULT_INDEX> <first argument>" of each run since the last call.
    std::vector<std::string> runs() {
        std::vector<std::string> lines;
        const auto all = uv.runs();
        for (std::size_t i = seen; i < all.size(); ++i) {
            lines.push_back(all[i]["env"]["UV_DEFAULT_INDEX"].get<std::string>() + " " +
                            all[i]["argv"][0].get<std::string>());
        }
        // Advancing seen makes each call report only the runs made since the previous call.
        seen = all.size();
        return lines;
    }

    static std::string url_of(const std::string& id) { return index::public_index_url(id); }

    testkit::TempHome home;
    testkit::TempDir dir;
    testkit::FakeUv uv;
    std::size_t seen = 0;
    fs::path workspace = dir.path() / "ws";
    std::shared_ptr<FakePython> python = std::make_shared<FakePython>();
};

TEST_F(PackageIndexRunnerTest, InstallFailsOverAfterTlsAndThenSticks) {
    // tuna fails first, then the runner repeats the same command on ustc, which succeeds.
    auto result = run({"pip", "install", "requests"});
    EXPECT_FALSE(result.is_error) << text_of(result);
    EXPECT_EQ(runs(), (std::vector<std::string>{url_of("tuna") + " pip", url_of("ustc") + " pip"}));

    const auto health = index::read_json_file(*index::global_index_health_path());
    ASSERT_TRUE(health);
    // Unlike a failed probe, a failed install counts against the index and records its failure
    // class.
    EXPECT_EQ(health->sources[0].consecutive_failures, 1u);
    EXPECT_EQ(health->sources[0].last_failure_class, "tls");
    EXPECT_EQ(health->sources[1].last_probe_status, "success");
    const auto policy =
        index::read_workspace_index_policy(index::workspace_index_policy_path(workspace));
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->selected_source_id, "ustc");
    EXPECT_EQ(policy->selection_reason, "successful-install");
    EXPECT_EQ(policy->last_install_source_id, "ustc");

    // The sticky ustc choice now comes first, so tuna is not tried again.
    result = run({"pip", "install", "requests"});
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(runs(), std::vector<std::string>{url_of("ustc") + " pip"});
}

TEST_F(PackageIndexRunnerTest, LockTypeCommandsAreNotRetried) {
    // sync fails on the first-ranked index and uv's error text reaches the result; no other index
    // is tried, and tuna is pinned as canonical along with its failure class.
    const auto result = run({"sync"});
    EXPECT_TRUE(result.is_error);
    EXPECT_NE(text_of(result).find("TLS handshake failure"), std::string::npos) << text_of(result);
    EXPECT_EQ(runs(), std::vector<std::string>{url_of("tuna") + " sync"});
    const auto policy =
        index::read_workspace_index_policy(index::workspace_index_policy_path(workspace));
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->canonical_source_id, "tuna");
    EXPECT_EQ(policy->last_failure_class, "tls");
}

TEST_F(PackageIndexRunnerTest, OtherCommandsRunOnceAsGiven) {
    // uv run and pip list keep the caller's UV_DEFAULT_INDEX and leave no policy file behind.
    EXPECT_FALSE(run({"run", "tool"}).is_error);
    EXPECT_FALSE(run({"pip", "list"}).is_error);
    EXPECT_EQ(runs(), (std::vector<std::string>{"https://caller.test/simple run",
                                                "https://caller.test/simple pip"}));
    EXPECT_FALSE(fs::exists(index::workspace_index_policy_path(workspace)));
}

}  // namespace
}  // namespace tools::run_process
