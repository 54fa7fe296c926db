// python-runtime.* over the stdio server of the built binary, with the fake uv.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/json_writer.h"
#include "testkit/fake_uv.h"
#include "testkit/stdio_harness.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Members initialize in declaration order, so home exists before the server is started on it and
// temp exists before scratch and other are derived from its canonical path; the two directories
// are distinct, so each gets its own runtime snapshot.
class PythonRuntimeOverStdio : public ::testing::Test {
protected:
    PythonRuntimeOverStdio() {
        fs::create_directories(scratch);
        fs::create_directories(other);
    }

    // Writes one request line and takes the next line as its answer, waiting up to 20 s. Each
    // request here is expected to get exactly one line back with no events in between. A missing
    // line fails the test and yields null json, so the comparison that follows fails instead of
    // crashing.
    json ask(const json& request) {
        EXPECT_TRUE(child.write_line(platform::write_json(request)));
        const auto line = child.read_line(20s);
        EXPECT_TRUE(line.has_value()) << request;
        return line ? json::parse(*line) : json();
    }

    // The expected snapshot of a runtime with no command, error or reason and no workspace
    // binding; tests set command and reason themselves when the run is ready.
    static json snapshot(const fs::path& host_dir, std::uint64_t generation,
                         std::string_view status) {
        return {{"command", nullptr},      {"generation", generation},
                {"has_workspace_binding", false}, {"last_error", nullptr},
                {"reason", nullptr},       {"runtime_host_dir", host_dir.string()},
                {"status", status}};
    }

    testkit::FakeUv uv;
    testkit::TempDir home;
    testkit::TempDir temp;
    fs::path scratch = fs::canonical(temp.path()) / "scratch" / "s1";
    fs::path other = fs::canonical(temp.path()) / "scratch" / "s2";
    testkit::StdioHarness child = testkit::start_kestrune(
        {"stdio"}, home.path(),
        {{"KESTRUNE_LOG", std::nullopt},
         {"KESTRUNE_LOCK_FILE", (home.path() / "k.lock").string()}});
};

// Before any prepare the directory has no snapshot at all, so status answers a null snapshot.
TEST_F(PythonRuntimeOverStdio, PreparesReportsAndAbandons) {
    const json here = {{"cwd", scratch.string()}};
    EXPECT_EQ(ask({{"id", "1"}, {"method", "python-runtime.status"}, {"params", here}}),
              json({{"id", "1"}, {"result", {{"snapshot", nullptr}}}}));
    // With uv held, both prepares must answer generation 1 in preparing: a second prepare of the
    // same directory reports the running preparation rather than starting another.
    uv.hold();
    for (const std::string id : {"2", "3"}) {
        EXPECT_EQ(ask({{"id", id}, {"method", "python-runtime.prepare"}, {"params", here}}),
                  json({{"id", id}, {"result", {{"snapshot", snapshot(scratch, 1, "preparing")}}}}));
    }
    // Abandoning the preparation moves the directory to generation 2, which the next status shows
    // as abandoned.
    EXPECT_EQ(ask({{"id", "4"}, {"method", "python-runtime.abandon"}, {"params", here}}),
              json({{"id", "4"}, {"result", {{"ok", true}}}}));
    // The capitalized scope "Workspace" still answers this directory's snapshot, while the
    // lowercase "workspace" in the next test is refused.
    EXPECT_EQ(ask({{"id", "5"}, {"method", "python-runtime.status"},
                   {"params", {{"cwd", scratch.string()}, {"runtime_scope", "Workspace"}}}}),
              json({{"id", "5"}, {"result", {{"snapshot", snapshot(scratch, 2, "abandoned")}}}}));
    uv.release();

    // Another directory (the abandoned worker may still be cleaning up the first).
    const json there = {{"cwd", other.string()}};
    // Generations count per directory: the second directory starts again at generation 1.
    EXPECT_EQ(ask({{"id", "6"}, {"method", "python-runtime.prepare"}, {"params", there}}),
              json({{"id", "6"}, {"result", {{"snapshot", snapshot(other, 1, "preparing")}}}}));
    // The host polls until the preparation has ended.
    json status;
    // Polls at most 1000 times, 20 ms apart, so at least about 20 s of sleeping, reusing id 7. If
    // the status never leaves preparing, the last preparing answer reaches the comparison below
    // and fails it.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        status = ask({{"id", "7"}, {"method", "python-runtime.status"}, {"params", there}});
        if (status["result"]["snapshot"]["status"] != "preparing") break;
        std::this_thread::sleep_for(20ms);
    }
    // A ready runtime names the python of the directory's .venv as its command, with reason
    // forced-managed.
    json ready = snapshot(other, 1, "ready");
    ready["command"] = (other / ".venv" / "bin" / "python").string();
    ready["reason"] = "forced-managed";
    EXPECT_EQ(status, json({{"id", "7"}, {"result", {{"snapshot", ready}}}}));
}

TEST_F(PythonRuntimeOverStdio, AnswersErrorsAndUnknownNames) {
    // The lowercase scope is refused with code -2 before any environment is prepared.
    EXPECT_EQ(ask({{"id", "1"}, {"method", "python-runtime.prepare"},
                   {"params", {{"cwd", scratch.string()}, {"runtime_scope", "workspace"}}}}),
              json({{"id", "1"},
                    {"error",
                     {{"code", -2},
                      {"message",
                       "unable to resolve an isolated Python environment; execution was blocked "
                       "to avoid falling back to a system Python"}}}}));
    // Abandon with no params still answers ok, and status with non-object params answers a null
    // snapshot.
    EXPECT_EQ(ask({{"id", "2"}, {"method", "python-runtime.abandon"}}),
              json({{"id", "2"}, {"result", {{"ok", true}}}}));
    EXPECT_EQ(ask({{"id", "3"}, {"method", "python-runtime.status"}, {"params", 5}}),
              json({{"id", "3"}, {"result", {{"snapshot", nullptr}}}}));
    // An unknown method of this family answers code -1 and echoes the full method name.
    EXPECT_EQ(ask({{"id", "4"}, {"method", "python-runtime.restart"}}),
              json({{"id", "4"},
                    {"error",
                     {{"code", -1}, {"message", "unknown python-runtime method: python-runtime.restart"}}}}));
    // None of these requests reaches uv.
    EXPECT_TRUE(uv.runs().empty());
}

}  // namespace
