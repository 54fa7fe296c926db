/*
 * Checks how a Python runtime owner is built: a uv venv, one install of its packages, a manifest
 * and a symlink from each script to the shim executable, with failover across package indexes. The
 * fixture points OwnerRuntimeServices at a shell-script uv that appends each call to a log, at a
 * runtime detector that counts its calls and at a recorder that keeps each labelled index attempt.
 * Each test then checks the uv log, the recorded attempts and the files under the temporary home.
 * The last test uses the default services with a fake HTTP index and a health file instead, so
 * index choice comes from real probing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_contents.h"
#include "testkit/fake_http_server.h"
#include "testkit/fake_uv.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/python/tool_runtime_materialize.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

// A fake uv that logs each run as "args|UV_DEFAULT_INDEX|UV_CACHE_DIR", makes a venv's
// interpreter, and fails an install on the index named in `failing_indexes`.
std::string fake_uv_script(const fs::path& log, const std::string& failing_indexes) {
    // Each call appends one log line. For "venv" the script also creates an executable stub at
    // $2/bin/python so the venv has an interpreter. For "pip" it exits 2 with a TLS message on
    // stderr when UV_DEFAULT_INDEX equals a word of failing_indexes. That list is pasted unquoted
    // into a for-list, so it is space-separated and an empty string fails nothing. Any other
    // subcommand only logs and exits 0.
    return "#!/bin/sh\n"
           "printf '%s|%s|%s\\n' \"$*\" \"$UV_DEFAULT_INDEX\" \"$UV_CACHE_DIR\" >> '" +
           log.string() +
           "'\n"
           "case \"$1\" in\n"
           "venv) mkdir -p \"$2/bin\" && printf '#!/bin/sh\\n' > \"$2/bin/python\" && chmod +x \"$2/bin/python\" ;;\n"
           "pip) for bad in " + failing_indexes + "; do\n"
           "  if [ \"$UV_DEFAULT_INDEX\" = \"$bad\" ]; then echo \"tls handshake failed on $bad\" >&2; exit 2; fi\n"
           "done ;;\n"
           "esac\n";
}

// An install on "https://one/simple" (with `source_id` as its label) that fails over
// to "two".
PythonPackageCommandPolicy install_policy(std::optional<std::string> source_id) {
    // The fallback list has a single entry labelled "two"; its last two fields are passed exactly
    // as written.
    return {PythonPackageCommandKind::Install,
            std::move(source_id),
            "https://one/simple",
            {{"two", "https://two/simple", "", 1}}};
}

// One record_result call: the label, the index URL tried, and the failure text, or nullopt when
// that attempt succeeded.
struct Recorded {
    std::string source_id, index_url;
    std::optional<std::string> failure;
};

class MaterializeFixture : public ::testing::Test {
protected:
    MaterializeFixture() {
        testkit::write_text_file(source() / "run.py", "");
        testkit::write_text_file(exe_dir() / "kestrune-python-shim", "");
        // The owner id "demo" fixes root(). Its one script needs a==1 and b==2, and install_args()
        // expects them in that order.
        hint_ = {"demo", "Demo", "agent", source().string(), {}, {{"demo-run", "run.py", {"a==1", "b==2"}}}};
        write_uv("");
        services_.bin_dir = exe_dir();
        // MissingRuntimesAndShimFailWithTheirTexts shows that this directory is created even when
        // uv turns out to be missing.
        services_.uv_cache_dir = home_.path() / ".kestrune/uv-cache";
        services_.detect_runtimes = [this] {
            runtime_detection::DetectedRuntimes runtimes;
            runtimes.python = runtime_detection::RuntimeInfo{"/usr/bin/python3", "3.11", false};
            // with_uv_ is read on each call, not when the lambda is built, so a test can flip it
            // between two materialisations.
            if (with_uv_) runtimes.uv = runtime_detection::RuntimeInfo{uv_path().string(), "0.5.0", false};
            ++detections_;
            return runtimes;
        };
        // The path argument is ignored; only the label, URL and outcome are kept, in call order.
        services_.record_result = [this](const fs::path&, const std::string& source_id,
                                          const std::string& index_url,
                                          const std::optional<std::string>& failure) {
            recorded_.push_back({source_id, index_url, failure});
        };
    }
    fs::path source() const { return dir_.path() / "src"; }
    fs::path exe_dir() const { return dir_.path() / "exe"; }
    fs::path uv_path() const { return dir_.path() / "uv"; }
    fs::path log_path() const { return dir_.path() / "uv.log"; }
    fs::path root() const { return home_.path() / ".kestrune/python-tools/runtimes/demo"; }
    void write_uv(const std::string& failing) {
        testkit::write_text_file(uv_path(), fake_uv_script(log_path(), failing));
        fs::permissions(uv_path(), fs::perms::owner_all);
    }
    std::vector<std::string> uv_runs() const {
        std::vector<std::string> lines;
        std::string text = testkit::read_text_file(log_path());
        // Splits the log at each '\n' and drops any tail without one. For example "x|a|b\ny|c|d\n"
        // gives the two lines "x|a|b" and "y|c|d".
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    std::string install_args() const {
        // The install runs against the venv interpreter under root(), with the packages in the
        // hint's order.
        return "pip install --python " + (root() / ".venv/bin/python").string() + " a==1 b==2";
    }

    testkit::TempHome home_;
    testkit::TempDir dir_;
    PythonRuntimeOwnerHint hint_;
    OwnerRuntimeServices services_;
    bool with_uv_ = true;
    int detections_ = 0;
    std::vector<Recorded> recorded_;
};

TEST_F(MaterializeFixture, FirstRunBuildsTheRuntimeAndASecondRunsNothing) {
    const auto environment = materialize_python_runtime_owner(hint_, services_);
    ASSERT_TRUE(environment) << environment.error();
    EXPECT_EQ(environment->root_dir, root());
    const std::string cache = services_.uv_cache_dir.string();
    // Each log line is "args|UV_DEFAULT_INDEX|UV_CACHE_DIR". The empty middle field shows that no
    // index variable is set when services_ has no resolve_policy. The venv is created with the
    // detected interpreter, with downloads of Python refused.
    EXPECT_EQ(uv_runs(), (std::vector<std::string>{
                             "venv " + (root() / ".venv").string() +
                                 " --python /usr/bin/python3 --allow-existing --seed "
                                 "--no-python-downloads||" + cache,
                             install_args() + "||" + cache}));
    EXPECT_TRUE(recorded_.empty());  // no index variable, nothing to record
    const std::string manifest = testkit::read_text_file(root() / "manifest.json");
    // The manifest is written as pretty JSON with two-space indent and no trailing newline.
    EXPECT_TRUE(manifest.starts_with("{\n  \"entries\": [")) << manifest;
    EXPECT_NE(manifest.back(), '\n');
    EXPECT_TRUE(owner_manifest_contract_match(*environment, hint_));
    EXPECT_EQ(fs::read_symlink(root() / "bin/demo-run"), fs::absolute(exe_dir() / "kestrune-python-shim"));

    // The manifest's inode before and after the second run is compared: a rewrite through a new
    // file would change it.
    struct stat before {};
    ASSERT_EQ(::stat((root() / "manifest.json").c_str(), &before), 0);
    ASSERT_TRUE(materialize_python_runtime_owner(hint_, services_));
    // Still only the venv and install runs from the first materialisation.
    EXPECT_EQ(uv_runs().size(), 2u);
    EXPECT_EQ(detections_, 1);  // the fast path detects nothing
    struct stat after {};
    ASSERT_EQ(::stat((root() / "manifest.json").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // unchanged text is not rewritten
}

// After the requirements change, the second run adds exactly one uv call, a pip install of the new
// list, and no second "venv" call.
TEST_F(MaterializeFixture, ChangedPackagesReinstallIntoTheKeptVenv) {
    ASSERT_TRUE(materialize_python_runtime_owner(hint_, services_));
    hint_.scripts[0].requirements = {"a==1", "c==3"};
    ASSERT_TRUE(materialize_python_runtime_owner(hint_, services_));
    const auto runs = uv_runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[2].starts_with("pip install --python ")) << runs[2];
    EXPECT_NE(runs[2].find(" a==1 c==3|"), std::string::npos);
}

// With no packages at all, only the venv is created, and the manifest still records an empty
// requirements array.
TEST_F(MaterializeFixture, OwnerWithoutPackagesNeverInstalls) {
    hint_.scripts[0].requirements = {};
    ASSERT_TRUE(materialize_python_runtime_owner(hint_, services_));
    ASSERT_EQ(uv_runs().size(), 1u);
    EXPECT_TRUE(uv_runs()[0].starts_with("venv "));
    EXPECT_NE(testkit::read_text_file(root() / "manifest.json").find("\"requirements\": []"),
              std::string::npos);
}

// uv fails on "one", so the log holds venv, pip on one, then pip on two. Both attempts carry
// labels, so both are recorded: the first with its failure, the second with nullopt.
TEST_F(MaterializeFixture, FailsOverAcrossIndexesAndRecordsEachAttempt) {
    write_uv("https://one/simple");
    services_.resolve_policy = [](const fs::path&, const std::string&,
                                  const std::vector<std::string>&) {
        return install_policy("one");
    };
    ASSERT_TRUE(materialize_python_runtime_owner(hint_, services_));
    const auto runs = uv_runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NE(runs[1].find("|https://one/simple|"), std::string::npos);
    EXPECT_NE(runs[2].find("|https://two/simple|"), std::string::npos);
    ASSERT_EQ(recorded_.size(), 2u);
    EXPECT_EQ(recorded_[0].source_id, "one");
    // The failure text is "<uv path> <args> failed: <stderr>", and the newline that echo wrote
    // does not appear in it.
    EXPECT_EQ(recorded_[0].failure, uv_path().string() + " " + install_args() +
                                        " failed: tls handshake failed on https://one/simple");
    EXPECT_EQ(recorded_[1].source_id, "two");
    EXPECT_EQ(recorded_[1].failure, std::nullopt);
}

// Both indexes fail. The error returned is the last attempt's, and no manifest is left behind.
TEST_F(MaterializeFixture, EveryIndexFailingLeavesNoManifest) {
    write_uv("https://one/simple https://two/simple");
    services_.resolve_policy = [](const fs::path&, const std::string&,
                                  const std::vector<std::string>&) {
        return install_policy(std::nullopt);
    };
    const auto result = materialize_python_runtime_owner(hint_, services_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              uv_path().string() + " " + install_args() + " failed: tls handshake failed on https://two/simple");
    EXPECT_EQ(recorded_.size(), 1u);  // the first attempt has no label
    EXPECT_FALSE(fs::exists(root() / "manifest.json"));
}

// The checks run in order against the same root. The uv check comes after bin/ and the uv cache
// directory are created. The shim check comes after the manifest is written. A missing bin_dir is
// reported in its own words.
TEST_F(MaterializeFixture, MissingRuntimesAndShimFailWithTheirTexts) {
    with_uv_ = false;
    EXPECT_EQ(materialize_python_runtime_owner(hint_, services_).error(),
              "unable to create an isolated Python environment because no uv runtime is available");
    EXPECT_TRUE(fs::is_directory(root() / "bin"));
    EXPECT_TRUE(fs::is_directory(services_.uv_cache_dir));

    with_uv_ = true;
    fs::remove(exe_dir() / "kestrune-python-shim");
    EXPECT_EQ(materialize_python_runtime_owner(hint_, services_).error(),
              "missing Kestrune Python shim executable: " + (exe_dir() / "kestrune-python-shim").string());
    EXPECT_TRUE(fs::exists(root() / "manifest.json"));

    services_.bin_dir.reset();
    EXPECT_EQ(materialize_python_runtime_owner(hint_, services_).error(),
              "failed to locate Kestrune binary directory");
}

// write_owner_shim_executable replaces a regular file with a symlink to the absolute shim path. It
// keeps a symlink that already points there (same inode under lstat), replaces one that points
// elsewhere, and fails with the OS error text when a directory stands in the way.
TEST_F(MaterializeFixture, ShimLinksReplaceWhatIsWrongAndKeepWhatIsRight) {
    const fs::path shim = dir_.path() / "bin/entry";
    const fs::path target = fs::absolute(exe_dir() / "kestrune-python-shim");
    testkit::write_text_file(shim, "a regular file");
    ASSERT_TRUE(write_owner_shim_executable(shim, exe_dir()));
    EXPECT_EQ(fs::read_symlink(shim), target);

    struct stat first {};
    ASSERT_EQ(::lstat(shim.c_str(), &first), 0);
    ASSERT_TRUE(write_owner_shim_executable(shim, exe_dir()));
    struct stat second {};
    ASSERT_EQ(::lstat(shim.c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);  // left untouched

    fs::remove(shim);
    fs::create_symlink("/elsewhere", shim);
    ASSERT_TRUE(write_owner_shim_executable(shim, exe_dir()));
    EXPECT_EQ(fs::read_symlink(shim), target);

    fs::remove(shim);
    fs::create_directories(shim);
    EXPECT_EQ(write_owner_shim_executable(shim, exe_dir()).error(),
              "failed to remove existing shim " + shim.string() + ": Is a directory (os error 21)");
}

// A regular file gets mode 0755. A path that does not exist fails with the stat error and its OS
// error number.
TEST_F(MaterializeFixture, PermissionsAreSetOnlyOnRegularShims) {
    const fs::path file = dir_.path() / "plain";
    testkit::write_text_file(file, "");
    ASSERT_TRUE(set_owner_shim_executable_permissions(file));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(set_owner_shim_executable_permissions(dir_.path() / "none").error(),
              "failed to stat " + (dir_.path() / "none").string() + ": No such file or directory (os error 2)");
}

// The process's own services, pointed at two loopback indexes and a health file of
// the test's: the first materialisation probes both, installs from the healthier one
// although it has the lower priority, fails over after a TLS failure there, and
// records both attempts.
TEST(MaterializeWithIndexChoice, InstallsFromTheHealthiestIndexAndFailsOver) {
    testkit::TempHome home;
    testkit::FakeUv uv;
    testkit::TempDir dir;
    testkit::FakeHttpServer index;
    // The probe pass asks each candidate for these three project pages, so the fake index answers
    // all three with 200.
    for (const char* project : {"pip", "packaging", "setuptools"})
        index.on("GET", "/simple/" + std::string(project) + "/",
                 testkit::FakeResponse{200, {}, "ok"});
    const std::string near = index.url() + "/simple";
    // "dead" points at port 1 on loopback. The fake index serves only "near".
    const std::string dead = "http://127.0.0.1:1/simple";
    PackageIndexSetting setting;
    // Fallback to "dead" only happens after "near" fails, so the install order near then dead
    // shows the probe ranked near first.
    setting.candidates = {{"dead", dead, "here", 0}, {"near", near, "here", 1}};
    setting.health_path = dir.path() / "health.json";
    // The fake uv's install on "near" fails with this text, which the health file later classes as
    // "tls".
    uv.fail(near, 2, "error: TLS handshake failure\n");

    // The default services keep their own policy resolution and health recording. Only bin_dir and
    // runtime detection are replaced.
    auto services = default_owner_runtime_services(setting);
    ASSERT_TRUE(services) << services.error();
    services->bin_dir = dir.path() / "exe";
    testkit::write_text_file(*services->bin_dir / "kestrune-python-shim", "");
    services->detect_runtimes = [] {
        runtime_detection::DetectedRuntimes runtimes;
        runtimes.python = runtime_detection::RuntimeInfo{"/usr/bin/python3", "3", false};
        runtimes.uv = runtime_detection::RuntimeInfo{"uv", "0.5.0", false};  // found on PATH
        return runtimes;
    };
    testkit::write_text_file(dir.path() / "src/run.py", "");
    const std::string source = (dir.path() / "src").string();
    const PythonRuntimeOwnerHint hint = {
        "demo", "Demo", "agent", source, {}, {{"demo-run", "run.py", {"a==1"}}}};

    const auto environment = materialize_python_runtime_owner(hint, *services);
    ASSERT_TRUE(environment) << environment.error();
    EXPECT_EQ(index.requests().size(), 3u);  // the probe pass: three pages, no file link
    std::vector<std::string> installs;
    // Collects the index variable of each pip run, in order, to show the primary choice and the
    // failover.
    for (const auto& run : uv.runs())
        if (run["argv"][0] == "pip") installs.push_back(run["env"]["UV_DEFAULT_INDEX"]);
    EXPECT_EQ(installs, (std::vector<std::string>{near, dead}));

    const auto health = read_json_file(*setting.health_path);
    ASSERT_TRUE(health);
    EXPECT_TRUE(health->probed_at);
    // "near" records one consecutive failure, classed as tls.
    const SourceHealthRecord* failed = find_source(*health, "near");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->last_failure_class, "tls");
    EXPECT_EQ(failed->consecutive_failures, 1u);
    const SourceHealthRecord* used = find_source(*health, "dead");
    ASSERT_TRUE(used);
    EXPECT_EQ(used->last_probe_status, "success");  // the install's success
    EXPECT_EQ(used->last_failure_class, std::nullopt);
    EXPECT_TRUE(used->last_success_at);
    // The owner root is no host directory: no policy file is kept for it.
    EXPECT_FALSE(fs::exists(workspace_index_policy_path(environment->root_dir)));

    // Ready now: a second materialisation neither probes nor runs uv.
    const std::size_t runs = uv.runs().size();
    // The venv, packages and manifest already match, so neither uv nor the index sees a new
    // request.
    ASSERT_TRUE(materialize_python_runtime_owner(hint, *services));
    EXPECT_EQ(uv.runs().size(), runs);
    EXPECT_EQ(index.requests().size(), 3u);
}

}  // namespace
}  // namespace tools::python
