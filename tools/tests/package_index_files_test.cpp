/*
 * Tests the package-index files: the fixed public candidates, the exact text of the global health
 * file and the per-host policy file, strict reading of both, writes skipped when nothing changed,
 * the network fingerprint taken from proxy variables, merging stored health with the current
 * candidates, and where each file lives. `ScopedEnv` sets or clears a variable for one scope, so
 * tests that change the environment leave it as found.
 */
#include "tools/python/package_index_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/private_dirs.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/python/env_environment.h"
#include "tools/python/package_index_selection.h"
#include "tools/tests/scoped_env.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

// A candidate with an id, index URL, region hint and priority, used where a single-source state is
// enough.
const PackageIndexCandidate kPypi{"pypi", "https://pypi.test/simple", "global", 3};

TEST(PackageIndexFilesTest, CandidatesAreFixed) {
    const auto candidates = default_public_index_candidates();
    ASSERT_EQ(candidates.size(), 4u);
    const char* ids[] = {"tuna", "ustc", "aliyun", "pypi"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(candidates[i].id, ids[i]);
        // Priorities follow list order, 0 to 3.
        EXPECT_EQ(candidates[i].priority, i);
        EXPECT_EQ(candidates[i].region_hint, i < 3 ? "cn-mainland" : "global");
        EXPECT_TRUE(candidates[i].index_url.starts_with("https://"));
        EXPECT_TRUE(candidates[i].index_url.ends_with("/simple"));
    }
}

TEST(PackageIndexFilesTest, WritesRecordsInDeclaredOrder) {
    GlobalIndexHealthState state = fresh_global_index_health_state({kPypi}, "abc");
    state.probed_at = 7;
    state.sources[0].last_ttfb_ms = 12;
    // Every field is written, absent values as null, in declared order, with two-space indent and
    // a final newline. A fresh state has version 1 and three probe target projects.
    EXPECT_EQ(health_file_text(state),
              "{\n"
              "  \"version\": 1,\n"
              "  \"network_fingerprint_hash\": \"abc\",\n"
              "  \"probe_target_projects\": [\n"
              "    \"pip\",\n"
              "    \"packaging\",\n"
              "    \"setuptools\"\n"
              "  ],\n"
              "  \"probed_at\": 7,\n"
              "  \"sources\": [\n"
              "    {\n"
              "      \"id\": \"pypi\",\n"
              "      \"index_url\": \"https://pypi.test/simple\",\n"
              "      \"region_hint\": \"global\",\n"
              "      \"priority\": 3,\n"
              "      \"last_probe_status\": null,\n"
              "      \"last_http_status\": null,\n"
              "      \"last_ttfb_ms\": 12,\n"
              "      \"last_total_ms\": null,\n"
              "      \"last_download_signal_ms\": null,\n"
              "      \"last_success_at\": null,\n"
              "      \"last_failure_at\": null,\n"
              "      \"last_failure_class\": null,\n"
              "      \"consecutive_failures\": 0\n"
              "    }\n"
              "  ]\n"
              "}\n");
    WorkspaceIndexPolicyState policy;
    policy.selected_source_id = "pypi";
    // Policy files follow the same format: version first, all remaining fields present.
    EXPECT_EQ(
        policy_file_text(policy),
        "{\n  \"version\": 1,\n  \"canonical_source_id\": null,\n  \"canonical_index_url\": null,\n"
        "  \"selected_source_id\": \"pypi\",\n  \"selected_index_url\": null,\n"
        "  \"selection_reason\": null,\n  \"last_lock_source_id\": null,\n"
        "  \"last_install_source_id\": null,\n  \"last_success_at\": null,\n"
        "  \"last_failure_at\": null,\n  \"last_failure_class\": null\n}\n");
}

TEST(PackageIndexFilesTest, ReadsOnlyWellFormedHealthFiles) {
    testkit::TempDir dir;
    const fs::path path = dir.path() / "health.json";
    const std::string source =
        R"({"id":"pypi","index_url":"u","region_hint":"g","priority":3,"consecutive_failures":2})";
    // Builds a health file from a sources array, with `head` placed before the fixed keys and
    // `tail` after the closing brace.
    const auto file = [&](const std::string& sources, const std::string& head = R"("version":1,)",
                          const std::string& tail = "") {
        return "{" + head +
               R"("network_fingerprint_hash":"f","probe_target_projects":[],"sources":[)" +
               sources + "]}" + tail;
    };
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // Reading is strict: `version` must appear once as a non-negative integer, and only whitespace
    // may follow. Priority 256 is refused, each record needs a failure count, and statuses must
    // have the right type. Unknown keys are allowed, but invalid UTF-8 anywhere fails the read.
    const Case cases[] = {
        {"minimal", file(source), true},
        {"extra keys and trailing space", file(source, R"("version":1,"extra":{"a":1},)", " \n"),
         true},
        {"no version", file(source, ""), false},
        {"version twice", file(source, R"("version":1,"version":1,)"), false},
        {"version as float", file(source, R"("version":1.0,)"), false},
        {"negative version", file(source, R"("version":-1,)"), false},
        {"trailing text", file(source, R"("version":1,)", "x"), false},
        {"priority out of range",
         file(
             R"({"id":"p","index_url":"u","region_hint":"g","priority":256,"consecutive_failures":0})"),
         false},
        {"record without failure count",
         file(R"({"id":"p","index_url":"u","region_hint":"g","priority":1})"), false},
        {"status of wrong type",
         file(
             R"({"id":"p","index_url":"u","region_hint":"g","priority":1,"consecutive_failures":0,)"
             R"("last_http_status":"200"})"),
         false},
        {"invalid UTF-8", file(source, R"("version":1,"x":")" + std::string("\xff") + R"(",)"),
         false},
        {"not JSON", "", false},
    };
    for (const auto& c : cases) {
        testkit::write_text_file(path, c.text);
        const auto state = read_json_file(path);
        EXPECT_EQ(state.has_value(), c.readable) << c.name;
        if (state) {
            // `probed_at` is absent from these files and reads as empty.
            EXPECT_EQ(state->probed_at, std::nullopt) << c.name;
            EXPECT_EQ(state->sources.at(0).consecutive_failures, 2u) << c.name;
        }
    }
    // A missing file reads as no state.
    EXPECT_FALSE(read_json_file(dir.path() / "missing.json"));
}

TEST(PackageIndexFilesTest, PolicyFilesNeedAVersionAndDropUnknownKeys) {
    testkit::TempDir dir;
    const fs::path path = dir.path() / "policy.json";
    testkit::write_text_file(path, R"({"selected_source_id":"tuna"})");
    // Without `version` the file fails to read; `usable_policy` turns a failed read into the
    // default state.
    EXPECT_FALSE(read_workspace_index_policy(path));
    EXPECT_EQ(usable_policy(read_workspace_index_policy(path)), WorkspaceIndexPolicyState{});

    testkit::write_text_file(path, R"({"version":2,"selected_source_id":"tuna"})");
    // Version 2 reads but is not usable, so the default state is used.
    EXPECT_EQ(usable_policy(read_workspace_index_policy(path)), WorkspaceIndexPolicyState{});

    testkit::write_text_file(path, R"({"version":1,"selected_source_id":"tuna","mine":true})");
    const auto policy = read_workspace_index_policy(path);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->selected_source_id, "tuna");
    ASSERT_TRUE(write_json_file(path, *policy));
    // Writing back yields the canonical text, so the unknown "mine" key is dropped.
    EXPECT_EQ(testkit::read_text_file(path), policy_file_text(*policy));
}

TEST(PackageIndexFilesTest, AnUnchangedRecordLeavesTheFileUntouched) {
    testkit::TempDir dir;
    const fs::path path = dir.path() / "sub" / "health.json";
    const auto state = fresh_global_index_health_state({kPypi}, "f");
    // The first write also creates the missing "sub" directory.
    ASSERT_TRUE(write_json_file(path, state));
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(path, old_time);
    ASSERT_TRUE(write_json_file(path, state));
    // The second write with the same content leaves the file's modification time unchanged.
    EXPECT_EQ(fs::last_write_time(path), old_time);
    EXPECT_EQ(read_json_file(path), state);
}

TEST(PackageIndexFilesTest, FingerprintFollowsProxiesAndHostName) {
    ScopedEnv http("HTTP_PROXY", std::nullopt);
    ScopedEnv https("HTTPS_PROXY", std::nullopt);
    ScopedEnv none("NO_PROXY", std::nullopt);
    // All three proxy variables are cleared first, so this is the baseline.
    const std::string unset = network_fingerprint_hash();
    EXPECT_TRUE(unset.find_first_not_of("0123456789abcdef") == std::string::npos) << unset;
    // The hash is lower-case hexadecimal, and this one does not start with '0'.
    EXPECT_NE(unset.front(), '0');
    setenv("HTTPS_PROXY", "", 1);
    // An empty proxy value counts the same as an unset one.
    EXPECT_EQ(network_fingerprint_hash(), unset);
    setenv("HTTPS_PROXY", "http://proxy.test:3128", 1);
    const std::string proxied = network_fingerprint_hash();
    EXPECT_NE(proxied, unset);
    // The same text under another name is another fingerprint.
    unsetenv("HTTPS_PROXY");
    setenv("HTTP_PROXY", "http://proxy.test:3128", 1);
    // The same URL in HTTP_PROXY gives a different hash than in HTTPS_PROXY.
    EXPECT_NE(network_fingerprint_hash(), proxied);
}

TEST(PackageIndexFilesTest, ChoiceKeepsOnlyCurrentStates) {
    const auto candidates = default_public_index_candidates();
    auto stored = fresh_global_index_health_state({candidates[1]}, "here");
    stored.probed_at = 5;
    stored.sources[0].consecutive_failures = 3;
    stored.sources.push_back(
        {.id = "retired", .index_url = "u", .region_hint = "g", .priority = 9});

    // With a matching fingerprint, stored records keep their order and data, including the retired
    // source. The candidates not yet present are added after them: 2 stored plus tuna, aliyun and
    // pypi make 5.
    const auto kept = health_state_for_choice(stored, candidates, "here");
    EXPECT_EQ(kept.probed_at, 5u);
    ASSERT_EQ(kept.sources.size(), 5u);
    EXPECT_EQ(kept.sources[0].consecutive_failures, 3u);
    EXPECT_EQ(kept.sources[1].id, "retired");
    EXPECT_EQ(kept.sources[2].id, "tuna");
    EXPECT_EQ(kept.sources[4].id, "pypi");

    const auto fresh = fresh_global_index_health_state(candidates, "elsewhere");
    // Another fingerprint discards the stored state for a fresh one.
    EXPECT_EQ(health_state_for_choice(stored, candidates, "elsewhere"), fresh);
    stored.version = 2;
    // A stored version other than 1 is also replaced by a fresh state, as is no stored state.
    EXPECT_EQ(health_state_for_choice(stored, candidates, "here"),
              fresh_global_index_health_state(candidates, "here"));
    EXPECT_EQ(health_state_for_choice(std::nullopt, candidates, "here"),
              fresh_global_index_health_state(candidates, "here"));
}

TEST(PackageIndexFilesTest, HealthFileLocation) {
    {
        testkit::TempHome home;
        // With a home directory, the health file lives under its ".kestrune" folder.
        EXPECT_EQ(global_index_health_path(), home.path() / ".kestrune" / "pypi-index-health.json");
    }
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    const auto temp = platform::user_temp_dir();
    ASSERT_TRUE(temp) << temp.error();
    // With both HOME and USERPROFILE unset, the user temp directory is used.
    EXPECT_EQ(global_index_health_path(), *temp / "pypi-index-health.json");
}

TEST(PackageIndexFilesTest, PolicyFilesLiveOnlyInHostDirectories) {
    testkit::TempDir dir;
    const fs::path workspace = dir.path() / "ws";
    const fs::path scratch_run = dir.path() / "scratch" / "abc";
    fs::create_directories(workspace / ".venv" / "bin");
    fs::create_directories(scratch_run / "src" / "pkg");
    // A workspace without a venv is not a host.
    EXPECT_EQ(package_index_host_dir(workspace, workspace), std::nullopt);
    // A path inside the scratch run's tree resolves to the canonical run directory.
    EXPECT_EQ(package_index_host_dir(scratch_run / "src" / "pkg", workspace),
              fs::canonical(scratch_run));
    testkit::write_text_file(workspace / ".venv" / "bin" / "python", "");
    testkit::write_text_file(workspace / ".venv" / "pyvenv.cfg", "");
    // Once the workspace has a venv with `bin/python` and `pyvenv.cfg`, it becomes the host even
    // for the scratch run.
    EXPECT_EQ(package_index_host_dir(scratch_run, workspace), fs::canonical(workspace));
    EXPECT_EQ(workspace_index_policy_path(workspace),
              workspace / ".kestrune" / "pypi-index-policy.json");
}

}  // namespace
}  // namespace tools::python
