/*
 * Tests choosing a public Python package index. Ranking orders candidates by their health records;
 * the state-level chooser then applies the workspace policy, keeping a lock command's pinned index
 * and an install's sticky selection until it has two counted failures, and writes its choice back
 * into the policy. The drivers wrap this with a health file on disk, a replaceable clock and a
 * network fingerprint: they probe only when stored data is over a day old, dated in the future or
 * from another network, they record command results, and they write nothing for runtime commands
 * or after a cancelled probe.
 */
#include "tools/python/package_index_selection.h"

#include <gtest/gtest.h>

#include "testkit/fake_http_server.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;
using Kind = PythonPackageCommandKind;

std::vector<std::string> ids_of(const std::vector<PackageIndexCandidate>& candidates) {
    std::vector<std::string> ids;
    for (const auto& candidate : candidates) ids.push_back(candidate.id);
    return ids;
}

// Records carry a record.test URL so each choice shows whether it took the record's URL or the
// candidate's.
SourceHealthRecord probed(const std::string& id, std::optional<std::string> status,
                          std::optional<std::uint64_t> total_ms,
                          std::optional<std::uint64_t> download_ms, std::uint32_t failures = 0) {
    SourceHealthRecord record{.id = id, .index_url = "https://record.test/" + id};
    record.last_probe_status = std::move(status);
    record.last_total_ms = total_ms;
    record.last_download_signal_ms = download_ms;
    record.consecutive_failures = failures;
    return record;
}

SourceHealthRecord never_probed(const std::string& id) {
    return probed(id, std::nullopt, std::nullopt, std::nullopt);
}

TEST(PackageIndexRankingTest, OrdersByScoreThenTimeWindowThenPriority) {
    const auto candidates = default_public_index_candidates();  // priorities 0 to 3
    struct Case {
        const char* name;
        std::vector<SourceHealthRecord> records;
        std::vector<std::string> expected;
    };
    // With no counted failures ustc stays ahead of aliyun, while one counted failure drops tuna,
    // priority 0, to last. Successes compare total times: 420 against 300 differs by 120, within
    // 150, so priority puts ustc first; 460 against 300 differs by 160, so the faster pypi leads.
    // In the fifth case pypi and aliyun, and aliyun and ustc, are within the window and go by
    // priority, but pypi and ustc differ by 200 and go by time, a cycle whose outcome depends on
    // the order the records are given.
    const Case cases[] = {
        {"never probed: by priority",
         {never_probed("pypi"), never_probed("aliyun"), never_probed("tuna"), never_probed("ustc")},
         {"tuna", "ustc", "aliyun", "pypi"}},
        {"success beats failures, each counted failure costs",
         {probed("tuna", "network-error", std::nullopt, std::nullopt, 1),
          probed("ustc", "http-error", std::nullopt, std::nullopt),
          probed("aliyun", "network-error", std::nullopt, std::nullopt),
          probed("pypi", "success", 300, 200)},
         {"pypi", "ustc", "aliyun", "tuna"}},
        {"equal scores within 150 ms: priority",
         {probed("pypi", "success", 300, 400), probed("ustc", "success", 420, 160)},
         {"ustc", "pypi"}},
        {"equal scores beyond 150 ms: faster total",
         {probed("ustc", "success", 460, 80), probed("pypi", "success", 300, 400)},
         {"pypi", "ustc"}},
        {"non-transitive window: insertion order decides",
         {probed("pypi", "success", 0, 400), probed("aliyun", "success", 100, 200),
          probed("ustc", "success", 200, 0)},
         {"aliyun", "pypi", "ustc"}},
        {"records of no candidate are left out",
         {never_probed("retired"), never_probed("pypi")},
         {"pypi"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids_of(ranked_candidates(c.records, candidates)), c.expected) << c.name;

    // The ranked entry equals the candidate itself, so its URL is the candidate's even though the
    // record names another.
    const auto ranked = ranked_candidates({never_probed("pypi")}, candidates);
    EXPECT_EQ(ranked.at(0), candidates[3]);  // the candidate's URL, not the record's
}

class PackageIndexChoiceTest : public ::testing::Test {
protected:
    std::vector<PackageIndexCandidate> candidates = default_public_index_candidates();
    // A fresh health state for every candidate under the fingerprint "f", and an empty workspace
    // policy that choose may update.
    GlobalIndexHealthState health = fresh_global_index_health_state(candidates, "f");
    WorkspaceIndexPolicyState policy;

    // Dereferences find_source, so only ids present in health may be passed.
    SourceHealthRecord& record(const std::string& id) { return *find_source(health, id); }
    std::optional<PythonPackageCommandPolicy> choose(Kind kind) {
        return resolve_python_package_policy_from_state(kind, health, policy, candidates);
    }
};

TEST_F(PackageIndexChoiceTest, LockKeepsItsPinHealthyOrNot) {
    policy.canonical_source_id = "tuna";
    // Forty counted failures still do not move a lock off its pin, although pypi is healthy.
    record("tuna") = probed("tuna", "network-error", std::nullopt, std::nullopt, 40);
    record("pypi") = probed("pypi", "success", 100, 100);
    const auto before = policy;
    const auto choice = choose(Kind::Lock);
    ASSERT_TRUE(choice);
    // The pin's URL comes from its record, a lock gets no failover candidates, and the policy is
    // left exactly as it was.
    EXPECT_EQ(*choice,
              (PythonPackageCommandPolicy{Kind::Lock, "tuna", "https://record.test/tuna", {}}));
    EXPECT_EQ(policy, before);
}

TEST_F(PackageIndexChoiceTest, LockWithoutUsablePinPinsTheBest) {
    // The pin names no known source, so the best-ranked candidate, aliyun with the only success,
    // is pinned with the candidate's URL.
    policy.canonical_source_id = "retired";
    record("aliyun") = probed("aliyun", "success", 100, 100);
    const auto choice = choose(Kind::Lock);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->source_id, "aliyun");
    EXPECT_EQ(choice->index_url, candidates[2].index_url);
    EXPECT_TRUE(choice->failover_candidates.empty());
    EXPECT_EQ(policy.canonical_source_id, "aliyun");
    EXPECT_EQ(policy.canonical_index_url, candidates[2].index_url);
    EXPECT_EQ(policy.selected_source_id, "aliyun");
    EXPECT_EQ(policy.selection_reason, "initialized-canonical");
}

TEST_F(PackageIndexChoiceTest, InstallSticksUntilTwoCountedFailures) {
    policy.selected_source_id = "pypi";
    // One counted failure keeps the sticky pypi although ustc is faster; the failover list is the
    // other candidates in rank order, the never-probed ones by priority.
    record("pypi") = probed("pypi", "success", 900, 900, 1);
    record("ustc") = probed("ustc", "success", 100, 100);
    auto choice = choose(Kind::Install);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->source_id, "pypi");
    EXPECT_EQ(choice->index_url, "https://record.test/pypi");
    EXPECT_EQ(ids_of(choice->failover_candidates),
              (std::vector<std::string>{"ustc", "tuna", "aliyun"}));
    EXPECT_EQ(policy.selection_reason, "auto-install");

    // The second counted failure moves the choice to ustc with the candidate URL, and pypi, still
    // a success, leads the failover list ahead of the never-probed indexes.
    record("pypi").consecutive_failures = 2;
    choice = choose(Kind::Install);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->source_id, "ustc");
    EXPECT_EQ(choice->index_url, candidates[1].index_url);
    EXPECT_EQ(ids_of(choice->failover_candidates),
              (std::vector<std::string>{"pypi", "tuna", "aliyun"}));
    EXPECT_EQ(policy.selected_source_id, "ustc");
    EXPECT_EQ(policy.selected_index_url, candidates[1].index_url);
}

TEST_F(PackageIndexChoiceTest, NoCandidateRecordGivesNoChoice) {
    // Only a record that matches no candidate: neither kind gets a choice, and the policy stays
    // empty.
    health.sources = {never_probed("retired")};
    EXPECT_EQ(choose(Kind::Install), std::nullopt);
    EXPECT_EQ(choose(Kind::Lock), std::nullopt);
    EXPECT_EQ(policy, WorkspaceIndexPolicyState{});
}

// The drivers against two loopback indexes, a health file in a temporary directory
// and a clock of the test's own.
class PackageIndexDriverTest : public ::testing::Test {
protected:
    PackageIndexDriverTest() {
        // near answers all three project pages with 200 and a body without links, so one probe of
        // it makes exactly three requests; dead points at a loopback port with no listener and
        // fails as connect.
        for (const char* project : {"pip", "packaging", "setuptools"})
            index.on("GET", "/simple/" + std::string(project) + "/",
                     testkit::FakeResponse{200, {}, "ok"});
        setting.candidates = {{"near", index.url() + "/simple", "here", 0},
                              {"dead", "http://127.0.0.1:1/simple", "here", 1}};
        setting.health_path = dir.path() / "health.json";
        // The clock returns the member now, so each test controls how old a stored probe time is.
        setting.clock = [this] { return now; };
        fs::create_directories(host);
    }

    // Writes a health file for both candidates, probed at the given time under the given
    // fingerprint.
    void store_health(std::optional<std::uint64_t> probed_at, const std::string& fingerprint) {
        auto state = fresh_global_index_health_state(setting.candidates, fingerprint);
        state.probed_at = probed_at;
        state.sources[1].last_probe_status = "success";  // would win without a new probe
        // ASSERT in a void helper only returns from the helper; the calling test carries on.
        ASSERT_TRUE(write_json_file(*setting.health_path, state));
    }

    testkit::FakeHttpServer index;
    testkit::TempDir dir;
    fs::path host = dir.path() / "host";
    std::uint64_t now = 1'000'000;
    PackageIndexSetting setting;
};

TEST_F(PackageIndexDriverTest, ProbesOnlyWhenTheHealthDataIsOlderThanADay) {
    // Exactly 86400 seconds old still counts as fresh: no request is made and dead's stored
    // success decides.
    store_health(now - 86400, network_fingerprint_hash());
    auto choice = resolve_python_package_policy_sync(host, Kind::Install, setting);
    EXPECT_TRUE(index.requests().empty());
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->source_id, "dead");

    // One second older is stale, so near is probed and wins, and the new probe time and per-source
    // results are written back.
    store_health(now - 86401, network_fingerprint_hash());
    fs::remove(workspace_index_policy_path(host));  // no sticky index from the choices above
    choice = resolve_python_package_policy_async(host, Kind::Install, std::nullopt, setting);
    EXPECT_EQ(index.requests().size(), 3u);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->source_id, "near");
    EXPECT_EQ(ids_of(choice->failover_candidates), std::vector<std::string>{"dead"});
    const auto health = read_json_file(*setting.health_path);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->probed_at, now);
    EXPECT_EQ(health->sources[0].last_probe_status, "success");
    EXPECT_EQ(health->sources[1].last_failure_class, "connect");
    // With a host given, the choice is also stored in the workspace policy as an automatic install
    // choice.
    const auto policy = read_workspace_index_policy(workspace_index_policy_path(host));
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->selected_source_id, "near");
    EXPECT_EQ(policy->selection_reason, "auto-install");
}

TEST_F(PackageIndexDriverTest, AProbeTimeInTheFutureIsStale) {
    store_health(now + 50, network_fingerprint_hash());  // the clock was stepped back
    const auto choice = resolve_python_package_policy_sync(std::nullopt, Kind::Install, setting);
    // A probe time after now is treated as stale: the index is probed again and probed_at is reset
    // to now.
    EXPECT_EQ(index.requests().size(), 3u);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->source_id, "near");
    EXPECT_EQ(read_json_file(*setting.health_path)->probed_at, now);
}

TEST_F(PackageIndexDriverTest, AnotherNetworkStartsOver) {
    // A probe time that is current but under another fingerprint still forces a probe, and the
    // stored fingerprint becomes the current network's.
    store_health(now, "another network");
    const auto choice = resolve_python_package_policy_sync(std::nullopt, Kind::Lock, setting);
    EXPECT_EQ(index.requests().size(), 3u);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->source_id, "near");
    EXPECT_EQ(read_json_file(*setting.health_path)->network_fingerprint_hash,
              network_fingerprint_hash());
    EXPECT_EQ(fs::directory_iterator(host), fs::directory_iterator());  // no host: no policy file
}

TEST_F(PackageIndexDriverTest, RuntimeCommandsTouchNothing) {
    // A runtime command gets a policy with no source and no URL; neither file is written and no
    // index is contacted.
    const auto choice =
        resolve_python_package_policy_async(host, Kind::RuntimeExec, std::nullopt, setting);
    EXPECT_EQ(choice,
              (PythonPackageCommandPolicy{Kind::RuntimeExec, std::nullopt, std::nullopt, {}}));
    EXPECT_FALSE(fs::exists(*setting.health_path));
    EXPECT_FALSE(fs::exists(workspace_index_policy_path(host)));
    EXPECT_TRUE(index.requests().empty());
}

TEST_F(PackageIndexDriverTest, ARecordedInstallBecomesSticky) {
    store_health(now, network_fingerprint_hash());
    // A successful install makes near sticky with the URL actually used, not the candidate's.
    record_python_package_command_result(
        host, {Kind::Install, "near", "https://used.test/simple", true, {}}, setting);
    auto choice = resolve_python_package_policy_sync(host, Kind::Install, setting);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->source_id, "near");
    EXPECT_EQ(choice->index_url, "https://used.test/simple");
    // Two failed installs count two failures, enough to leave near for dead, whose stored success
    // wins without a new probe because the data is fresh.
    for (int i = 0; i < 2; ++i)
        record_python_package_command_result(host, {Kind::Install, "near", "u", false, "dns"},
                                             setting);
    choice = resolve_python_package_policy_sync(host, Kind::Install, setting);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->source_id, "dead");
    EXPECT_TRUE(index.requests().empty());
}

TEST_F(PackageIndexDriverTest, CancelledProbesChangeNothing) {
    // The only candidate holds its pip page until the token is cancelled; the driver then returns
    // no choice and writes neither file.
    testkit::FakeHttpServer stalling;
    testkit::FakeResponse stalled{200};
    stalled.stall_before_head = true;
    stalling.on("GET", "/simple/pip/", stalled);
    setting.candidates = {{"stalling", stalling.url() + "/simple", "", 0}};
    platform::CancellationToken cancel;
    // Cancels once the probe's request is held; the jthread joins when the test ends.
    std::jthread canceller([&] {
        EXPECT_TRUE(stalling.wait_until_stalled(std::chrono::seconds(3)));
        cancel.cancel();
    });
    EXPECT_EQ(resolve_python_package_policy_async(host, Kind::Install, cancel, setting),
              std::nullopt);
    EXPECT_FALSE(fs::exists(*setting.health_path));
    EXPECT_FALSE(fs::exists(workspace_index_policy_path(host)));
}

}  // namespace
}  // namespace tools::python
