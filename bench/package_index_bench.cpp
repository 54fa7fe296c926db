// The cost of choosing a package index. On a fresh health file a choice reads the two
// small files, takes the network fingerprint and ranks a handful of records; no
// request is sent. A stale health file makes the choice probe every candidate at
// once, so the pass lasts as long as the slowest index: one whose pages stall waits
// out the 4-second request limit once per stalled page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testkit/fake_http_server.h"
#include "testkit/temp_dir.h"
#include "tools/python/package_index_selection.h"

namespace {

namespace fs = std::filesystem;
using namespace tools::python;

void BM_PolicyChoiceOnFreshHealthFile(benchmark::State& state) {
    testkit::TempDir dir;
    PackageIndexSetting setting;
    setting.health_path = dir.path() / "pypi-index-health.json";
    auto health = fresh_global_index_health_state(setting.candidates, network_fingerprint_hash());
    health.probed_at = now_unix_secs();
    (void)write_json_file(*setting.health_path, health);
    const fs::path host = dir.path() / "host";
    for (auto _ : state) {
        auto choice =
            resolve_python_package_policy_sync(host, PythonPackageCommandKind::Install, setting);
        benchmark::DoNotOptimize(choice);
    }
}
BENCHMARK(BM_PolicyChoiceOnFreshHealthFile)->Unit(benchmark::kMicrosecond);

// A probe pass over a healthy index, a refusing one and one whose first
// `state.range(0)` pages stall.
void BM_ProbePassWithOneStallingIndex(benchmark::State& state) {
    testkit::FakeHttpServer healthy;
    testkit::FakeHttpServer stalling;
    const char* projects[] = {"pip", "packaging", "setuptools"};
    for (int i = 0; i < 3; ++i) {
        const std::string page = "/simple/" + std::string(projects[i]) + "/";
        healthy.on("GET", page, testkit::FakeResponse{200, {}, "<a href=\"/f/x.whl\">x</a>"});
        testkit::FakeResponse answer{200, {}, "no links"};
        answer.stall_before_head = i < state.range(0);
        stalling.on("GET", page, answer);
    }
    healthy.on("GET", "/f/x.whl", testkit::FakeResponse{206, {}, "PK"});
    testkit::TempDir dir;
    PackageIndexSetting setting;
    setting.candidates = {{"healthy", healthy.url() + "/simple", "", 0},
                          {"refusing", "http://127.0.0.1:1/simple", "", 1},
                          {"stalling", stalling.url() + "/simple", "", 2}};
    setting.health_path = dir.path() / "pypi-index-health.json";
    for (auto _ : state) {
        fs::remove(*setting.health_path);
        auto choice = resolve_python_package_policy_async(
            std::nullopt, PythonPackageCommandKind::Install, std::nullopt, setting);
        benchmark::DoNotOptimize(choice);
    }
}
BENCHMARK(BM_ProbePassWithOneStallingIndex)
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
