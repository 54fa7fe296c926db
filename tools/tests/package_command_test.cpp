/*
 * Tests the Python package-command helpers: classifying uv command lines, labelling uv failure
 * text, recording each command's outcome into the global index health file and a per-host policy
 * file, and running a policy's index attempts with failover. `RecordingTest` shares one temp
 * directory, a clock that reads the mutable `now`, and a host directory that always exists. The
 * attempts test swaps the process for a scripted callback, so only the order of tried URLs and the
 * returned result are observed.
 */
#include "tools/python/package_command.h"

#include <gtest/gtest.h>

#include <limits>

#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "tools/python/package_command_attempts.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;
using Kind = PythonPackageCommandKind;

TEST(PackageCommandTest, ClassifiesUvPackageCommands) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::optional<Kind> kind;
    };
    // Only the program name has surrounding whitespace trimmed. A full path, upper-case program or
    // subcommand, or a padded subcommand is not recognised, and `uv pip` counts only when followed
    // by `install`.
    const Case cases[] = {
        {"uv", {"pip", "install", "x"}, Kind::Install},
        {"uv", {"pip"}, std::nullopt},
        {"uv", {"pip", "list"}, std::nullopt},
        {"  uv \t", {"sync"}, Kind::Lock},
        {"uv", {"lock"}, Kind::Lock},
        {"uv", {"add", "x"}, Kind::Lock},
        {"uv", {"remove", "x"}, Kind::Lock},
        {"uv", {"run", "x.py"}, Kind::RuntimeExec},
        {"uv", {"venv"}, Kind::RuntimeExec},
        {"uv", {"Sync"}, std::nullopt},
        {"uv", {" sync"}, std::nullopt},
        {"uv", {}, std::nullopt},
        {"/usr/bin/uv", {"pip", "install", "x"}, std::nullopt},
        {"UV", {"sync"}, std::nullopt},
        {"pip", {"install", "x"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_python_package_process(c.program, c.args), c.kind) << c.program;
    }
}

TEST(PackageCommandTest, LabelsUvFailuresSemanticFirst) {
    // Semantic markers are checked first, so a 404 or "not found ... timed out" stays semantic.
    // TLS matching ignores case ("CERTIFICATE"). Text with no known marker, including an empty
    // string, gets no label.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"error: HTTP status client error (404 Not Found) for url", "semantic"},
        {"× No solution found when resolving dependencies", "semantic"},
        {"Because x was not found and timed out", "semantic"},
        {"error: TLS handshake failure", "tls"},
        {"invalid peer CERTIFICATE: UnknownIssuer", "tls"},
        {"error: operation timed out", "timeout"},
        {"dns error: failed to lookup address information", "dns"},
        {"Name or service not known", "dns"},
        {"HTTP status server error (503 Service Unavailable)", "server"},
        {"tcp connect error: Connection refused (os error 111)", "server"},
        {"Failed to send request", "server"},
        {"", std::nullopt},
        {"exit status 1", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(classify_uv_failure(text), expected) << text;
}

class RecordingTest : public ::testing::Test {
protected:
    // Uses the four default public candidates and a health file inside the temp directory.
    RecordingTest() {
        setting.candidates = default_public_index_candidates();
        setting.health_path = dir.path() / "health.json";
        // The lambda captures `this`, so each record reads the current `now`; tests move the clock
        // by assigning it.
        setting.clock = [this] { return now; };
        fs::create_directories(host);  // a runtime host directory always exists
    }

    // Reads the health file and returns the record with `id`, failing the test and returning a
    // default record when it is absent.
    SourceHealthRecord health_of(const std::string& id) const {
        const auto state = read_json_file(*setting.health_path);
        EXPECT_TRUE(state);
        for (const auto& record : state->sources)
            if (record.id == id) return record;
        ADD_FAILURE() << "no record " << id;
        return {};
    }

    // A missing or unreadable policy file reads as a default-constructed state.
    WorkspaceIndexPolicyState policy() const {
        return read_workspace_index_policy(workspace_index_policy_path(host))
            .value_or(WorkspaceIndexPolicyState{});
    }

    // Records one command outcome on `host`, with the index URL built from the source id.
    void record(Kind kind, const std::string& id, bool ok,
                std::optional<std::string> failure_class = {}) {
        record_python_package_command_result(
            host, {kind, id, "https://mirror.test/" + id, ok, failure_class}, setting);
    }

    testkit::TempDir dir;
    fs::path host = dir.path() / "host";
    std::uint64_t now = 1000;
    PackageIndexSetting setting;
};

TEST_F(RecordingTest, OnlyNetworkFailuresCountAndSuccessResets) {
    record(Kind::Install, "tuna", false, "semantic");
    // A semantic failure is noted by class but does not add to the failure count.
    EXPECT_EQ(health_of("tuna").consecutive_failures, 0u);
    EXPECT_EQ(health_of("tuna").last_failure_class, "semantic");
    record(Kind::Install, "tuna", false, "timeout");
    record(Kind::Install, "tuna", false, std::nullopt);
    // The timeout counted once; the unlabelled failure did not count but still replaced the stored
    // class with null.
    EXPECT_EQ(health_of("tuna").consecutive_failures, 1u);
    EXPECT_EQ(health_of("tuna").last_failure_class, std::nullopt);
    // Failures never set a probe status; only success writes "success".
    EXPECT_EQ(health_of("tuna").last_probe_status, std::nullopt);
    now = 2000;
    record(Kind::Install, "tuna", true);
    const auto tuna = health_of("tuna");
    EXPECT_EQ(tuna.consecutive_failures, 0u);
    EXPECT_EQ(tuna.last_probe_status, "success");
    EXPECT_EQ(tuna.last_success_at, 2000u);
    // Success resets the count and stamps the success time, while the failure time from `now` =
    // 1000 stays.
    EXPECT_EQ(tuna.last_failure_at, 1000u);
    EXPECT_EQ(tuna.index_url, "https://mirror.test/tuna");
}

TEST_F(RecordingTest, FailureCountStopsAtItsLargestValue) {
    // The default candidates start with tuna, so `sources[0]` is the tuna record.
    auto state = fresh_global_index_health_state(setting.candidates, "f");
    state.sources[0].consecutive_failures = std::numeric_limits<std::uint32_t>::max();
    ASSERT_TRUE(write_json_file(*setting.health_path, state));
    record(Kind::Install, "tuna", false, "dns");
    // A further network failure leaves the count at the largest `uint32_t` value instead of
    // wrapping to 0.
    EXPECT_EQ(health_of("tuna").consecutive_failures, std::numeric_limits<std::uint32_t>::max());
}

TEST_F(RecordingTest, SuccessMovesTheStickyIndexOrThePin) {
    record(Kind::Install, "pypi", true);
    auto after_install = policy();
    // A successful install makes its source the selected one and records why.
    EXPECT_EQ(after_install.selected_source_id, "pypi");
    EXPECT_EQ(after_install.selected_index_url, "https://mirror.test/pypi");
    EXPECT_EQ(after_install.last_install_source_id, "pypi");
    EXPECT_EQ(after_install.selection_reason, "successful-install");
    EXPECT_EQ(after_install.canonical_source_id, std::nullopt);

    now = 1500;
    record(Kind::Lock, "ustc", true);
    auto after_lock = policy();
    // A successful lock pins the canonical source but leaves the install selection and its reason
    // as they were.
    EXPECT_EQ(after_lock.canonical_source_id, "ustc");
    EXPECT_EQ(after_lock.last_lock_source_id, "ustc");
    EXPECT_EQ(after_lock.selected_source_id, "pypi");
    EXPECT_EQ(after_lock.selection_reason, "successful-install");
    EXPECT_EQ(after_lock.last_success_at, 1500u);

    record(Kind::Install, "aliyun", false, "tls");
    auto after_failure = policy();
    // A failed install is still noted as the last install source, without changing the selection.
    EXPECT_EQ(after_failure.last_install_source_id, "aliyun");
    EXPECT_EQ(after_failure.selected_source_id, "pypi");
    EXPECT_EQ(after_failure.last_failure_class, "tls");
    EXPECT_EQ(after_failure.last_failure_at, 1500u);
}

TEST_F(RecordingTest, UnknownSourceStillRewritesBothFiles) {
    GlobalIndexHealthState partial =
        fresh_global_index_health_state({setting.candidates[3]}, "old");
    // The stored state holds only pypi.
    partial.version = 7;  // any readable state is kept, whatever its version
    ASSERT_TRUE(write_json_file(*setting.health_path, partial));
    record(Kind::Lock, "elsewhere", false, "server");
    const auto state = read_json_file(*setting.health_path);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->version, 7u);
    EXPECT_EQ(state->network_fingerprint_hash, "old");
    // The stored pypi record stays first, and the other candidates are added after it in candidate
    // order.
    ASSERT_EQ(state->sources.size(), 4u);
    EXPECT_EQ(state->sources[0].id, "pypi");
    EXPECT_EQ(state->sources[1].id, "tuna");
    // No record matches "elsewhere", so no source gets a failure time.
    for (const auto& source : state->sources) EXPECT_EQ(source.last_failure_at, std::nullopt);
    EXPECT_EQ(policy().last_failure_class, "server");
    EXPECT_EQ(policy().last_failure_at, 1000u);
    // The policy still takes the failure class and time; a lock does not set the last install
    // source.
    EXPECT_EQ(policy().last_install_source_id, std::nullopt);
}

TEST_F(RecordingTest, WithoutHostDirectoryOnlyTheHealthFileIsWritten) {
    // With no host, only the global health record is updated.
    record_python_package_command_result(std::nullopt, {Kind::Install, "tuna", "u", true, {}},
                                         setting);
    EXPECT_EQ(health_of("tuna").last_probe_status, "success");
    EXPECT_FALSE(fs::exists(host / ".kestrune"));
}

// The attempts of a policy run against scripted results, without processes.
TEST(PackageIndexAttemptsTest, InstallsMoveOnOnlyAfterNetworkFailures) {
    testkit::TempDir dir;
    PackageIndexSetting setting;
    setting.health_path = dir.path() / "health.json";
    // Source "a" is tried first, then failover candidates "b" and "c" with priorities 1 and 2.
    const PythonPackageCommandPolicy install{
        Kind::Install,
        "a",
        "https://a/simple",
        {{"b", "https://b/simple", "", 1}, {"c", "https://c/simple", "", 2}}};
    PythonPackageCommandPolicy lock = install;
    lock.kind = Kind::Lock;
    PythonPackageCommandPolicy anonymous = install;
    anonymous.source_id.reset();
    anonymous.failover_candidates.clear();

    struct Case {
        const char* name;
        PythonPackageCommandPolicy policy;
        // Entry i is the outcome of the i-th call; an empty string means success.
        std::vector<std::string> failures;  // per run; "" succeeds
        std::vector<std::string> expected_urls;
    };
    const Case cases[] = {
        {"tls then success",
         install,
         {"TLS handshake failure", ""},
         {"https://a/simple", "https://b/simple"}},
        {"all server errors",
         install,
         {"503", "503", "503"},
         {"https://a/simple", "https://b/simple", "https://c/simple"}},
        {"semantic ends", install, {"No solution found"}, {"https://a/simple"}},
        {"no class ends", install, {"exit status 1"}, {"https://a/simple"}},
        {"lock never moves on", lock, {"TLS handshake failure"}, {"https://a/simple"}},
        {"no source id", anonymous, {""}, {"https://a/simple"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> urls;
        const auto result = run_package_index_attempts(
            c.policy, std::nullopt, {"uv", "pip install x", "/"},
            [&](const std::string& url) {
                // The outcome is picked before the URL is pushed, so the first call reads entry 0.
                const std::string& failure = c.failures[urls.size()];
                urls.push_back(url);
                if (failure.empty()) return ToolResult::text("ok " + url);
                return ToolResult::error(failure + " " + url);
            },
            setting);
        ASSERT_TRUE(result) << c.name;
        // Installs move to the next index only after TLS or server failures; semantic or
        // unlabelled failures end at once, and locks never move on.
        EXPECT_EQ(urls, c.expected_urls) << c.name;
        const std::string& last = c.failures[urls.size() - 1];
        // The returned result is that of the last call, whether it succeeded or failed.
        EXPECT_EQ(*result, last.empty() ? ToolResult::text("ok " + urls.back())
                                        : ToolResult::error(last + " " + urls.back()))
            << c.name;
    }
    // A policy without a source id is reported under the id "unknown".
    EXPECT_EQ(package_index_attempts(anonymous),
              (std::vector<PackageIndexAttempt>{{"unknown", "https://a/simple"}}));

    PythonPackageCommandPolicy no_index{Kind::Install, std::nullopt, std::nullopt, {}};
    // A policy with no index URL gives an empty result.
    EXPECT_FALSE(run_package_index_attempts(
        no_index, std::nullopt, {}, [](const std::string&) { return ToolResult::text("ran"); },
        setting));
}

}  // namespace
}  // namespace tools::python
