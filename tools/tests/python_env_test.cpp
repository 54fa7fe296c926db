/*
 * Tests for preparing the managed Python runtime in a host directory. ensure_python_environment
 * writes a template pyproject.toml and .python-version, asks a fake uv that records each run to
 * lock and make the venv, and returns the interpreter, venv and environment variables to run with.
 * Later calls do no work unless the recorded venv version or the runtime's own project file has
 * changed, and a user's existing project files are left alone. The free-standing tests cover the
 * helpers: the venv version check, writes that skip unchanged content, cache and tool directories
 * without a home, choosing and matching the host directory, and validating resolved or cached
 * interpreter contexts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "testkit/fake_uv.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/python/env_context.h"
#include "tools/python/env_environment.h"
#include "tools/python/env_host_dir.h"
#include "tools/tests/scoped_env.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;
using testkit::read_text_file;
using testkit::write_text_file;

// The exact pyproject.toml the runtime writes for its own project; tests compare files byte for
// byte, so the template and this constant must change together.
constexpr std::string_view kTemplate =
    "[project]\nname = \"kestrune-ws-runtime\"\nversion = \"1.0.0\"\nrequires-python = "
    "\">3.10\"\ndependencies = []\n";

// A host directory with the fake uv on PATH and the real base interpreter.
class EnvironmentTest : public ::testing::Test {
protected:
    // The real interpreter is detected because the venv version checks compare against its
    // version, while uv is the fake program. The ASSERT stops the test before ensure() or
    // version() dereference an empty runtimes.python.
    void SetUp() override {
        fs::create_directories(host);
        runtimes.python = runtime_detection::detect_python();
        runtimes.uv = RuntimeInfo{uv.program().string(), "0.5.0", false};
        ASSERT_TRUE(runtimes.python) << "the tests need python3";
    }

    // Each call works from the files on disk, so repeated calls in one test show what is reused
    // and what is rebuilt.
    std::expected<PythonExecutionContext, std::string> ensure() {
        return ensure_python_environment(host, *runtimes.python, runtimes, fs::path("/opt/kestrune"),
                                         false);
    }

    // The expected .python-version content: the detected version after the same normalisation the
    // runtime applies.
    std::string version() const { return normalize_python_version(runtimes.python->version); }

    testkit::TempHome home;
    testkit::FakeUv uv;
    testkit::TempDir temp;
    // host sits two levels below the temporary directory, so a .git directory made directly in the
    // temp root is the nearest repository above it.
    fs::path host = temp.path() / "scratch" / "s1";
    DetectedRuntimes runtimes;
};

// The first call runs uv exactly twice, lock then venv. Both runs are offline with Python
// downloads disabled, run in host, and set UV_CACHE_DIR under the temporary home.
TEST_F(EnvironmentTest, MakesTheProjectAndVenvOnceThenStartsNoProcess) {
    const auto context = ensure();
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->python, (host / ".venv" / "bin" / "python").string());
    EXPECT_EQ(context->venv, (host / ".venv").string());
    EXPECT_TRUE(context->args.empty());
    EXPECT_FALSE(context->workspace_bound);
    EXPECT_EQ(read_text_file(host / "pyproject.toml"), kTemplate);
    EXPECT_EQ(read_text_file(host / ".python-version"), version() + "\n");
    EXPECT_EQ(read_text_file(host / ".kestrune" / ".gitignore"), "*\n!.gitignore\n");

    const auto runs = uv.runs();
    ASSERT_EQ(runs.size(), 2u);
    // uv lock gets the host directory with a trailing slash, and the same string is handed back as
    // the runtime root variable.
    const std::string root = host.string() + "/";
    const std::string cache = (home.path() / ".kestrune" / "uv-cache").string();
    EXPECT_EQ(runs[0]["argv"], nlohmann::json({"lock", "--directory", root, "--python",
                                               runtimes.python->path, "--offline",
                                               "--no-python-downloads"}));
    EXPECT_EQ(runs[1]["argv"],
              nlohmann::json({"venv", (host / ".venv").string(), "--python", runtimes.python->path,
                              "--allow-existing", "--offline", "--no-python-downloads"}));
    for (const auto& run : runs) {
        EXPECT_EQ(run["cwd"], host.string());
        EXPECT_EQ(run["env"]["UV_CACHE_DIR"], cache);
    }
    // The variables: PATH first, then VIRTUAL_ENV, UV_CACHE_DIR and the root with its "/".
    ASSERT_EQ(context->env.size(), 4u);
    // Only the prefix is fixed: the venv bin, then the home's tool bin, then the install root
    // passed to ensure(); what follows is not pinned here.
    EXPECT_TRUE(context->env[0].second.starts_with(
        fmt::format("{}/.venv/bin:{}/.kestrune/python-tools/bin:/opt/kestrune:", host.string(),
                    home.path().string())));
    EXPECT_EQ(context->env[1], (std::pair<std::string, std::string>{"VIRTUAL_ENV", (host / ".venv").string()}));
    EXPECT_EQ(context->env[2], (std::pair<std::string, std::string>{"UV_CACHE_DIR", cache}));
    EXPECT_EQ(context->env[3], (std::pair<std::string, std::string>{"KESTRUNE_PYTHON_RUNTIME_ROOT", root}));

    // A second call with nothing changed must start no process, so the run count stays at two.
    ASSERT_TRUE(ensure());
    EXPECT_EQ(uv.runs().size(), 2u);
}

TEST_F(EnvironmentTest, ExcludesTheStateDirectoryInTheNearestRepository) {
    struct Case {
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"", ".kestrune/\n"},
        {"*.log", "*.log\n.kestrune/\n"},
        {"*.log\n", "*.log\n.kestrune/\n"},
        {"  .kestrune/ \r\n", "  .kestrune/ \r\n"},
    };
    const fs::path exclude = temp.path() / ".git" / "info" / "exclude";
    for (const Case& c : cases) {
        write_text_file(exclude, c.before);
        // Removing the state directory each round lets the .gitignore check see only what this
        // case's call created.
        fs::remove_all(host / ".kestrune");
        ASSERT_TRUE(ensure());
        EXPECT_EQ(read_text_file(exclude), c.after) << c.before;
        EXPECT_FALSE(fs::exists(host / ".kestrune" / ".gitignore"));
        ASSERT_TRUE(ensure());
        EXPECT_EQ(read_text_file(exclude), c.after) << c.before;
    }
}

// Worked counts: the first ensure gives lock 1 and venv 1. The foreign recorded version gives lock
// 2 and venv 2. The edited project file gives lock 3, while venv stays at 2.
TEST_F(EnvironmentTest, AVersionChangeRebuildsAndAChangedProjectFileRelocks) {
    ASSERT_TRUE(ensure());
    // A venv that records another version is rebuilt, and the lock made again.
    write_text_file(host / ".venv" / "pyvenv.cfg", "home = /usr/bin\nversion = 3.0.1\n");
    ASSERT_TRUE(ensure());
    EXPECT_EQ(uv.count("lock"), 2u);
    EXPECT_EQ(uv.count("venv"), 2u);
    EXPECT_NE(read_text_file(host / ".venv" / "pyvenv.cfg"), "home = /usr/bin\nversion = 3.0.1\n");
    // The runtime's own pyproject.toml edited by hand: rewritten, relocked, venv kept.
    write_text_file(host / "pyproject.toml", "[project]\nname = \"x\"\n");
    ASSERT_TRUE(ensure());
    EXPECT_EQ(read_text_file(host / "pyproject.toml"), kTemplate);
    EXPECT_EQ(uv.count("lock"), 3u);
    EXPECT_EQ(uv.count("venv"), 2u);
}

// With the user's pyproject.toml present, no uv lock runs at all and the three files keep their
// contents. The venv is still made, and remade on a version mismatch, giving two venv runs.
TEST_F(EnvironmentTest, NeverRewritesOrRemovesTheUsersProjectFiles) {
    const std::string pyproject = "[project]\nname = \"mine\"\n";
    write_text_file(host / "pyproject.toml", pyproject);
    write_text_file(host / ".python-version", "3.9\n");
    write_text_file(host / "uv.lock", "mine\n");
    ASSERT_TRUE(ensure());
    write_text_file(host / ".venv" / "pyvenv.cfg", "version = 3.0.1\n");
    ASSERT_TRUE(ensure());
    EXPECT_EQ(read_text_file(host / "pyproject.toml"), pyproject);
    EXPECT_EQ(read_text_file(host / ".python-version"), "3.9\n");
    EXPECT_EQ(read_text_file(host / "uv.lock"), "mine\n");
    EXPECT_EQ(uv.count("lock"), 0u);
    EXPECT_EQ(uv.count("venv"), 2u);
}

// Without diagnostic text, the error is the full uv command line followed by the exit status. With
// diagnostic text, that text, trimmed of surrounding blanks, follows "failed: " instead.
TEST_F(EnvironmentTest, ReportsUvFailuresAndAMissingUv) {
    uv.fail("lock", 3);
    auto context = ensure();
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(),
              fmt::format("{} lock --directory {}/ --python {} --offline --no-python-downloads "
                          "failed: process exited with status 3",
                          uv.program().string(), host.string(), runtimes.python->path));
    uv.fail("lock", 1, "  error: no network\n", "ignored");
    context = ensure();
    ASSERT_FALSE(context);
    EXPECT_TRUE(context.error().ends_with(" failed: error: no network")) << context.error();
    // The files written before the failure stay for the next call.
    EXPECT_EQ(read_text_file(host / "pyproject.toml"), kTemplate);

    // With no uv detected, the call fails with the fixed kNoUvRuntime message.
    runtimes.uv.reset();
    EXPECT_EQ(ensure().error(), kNoUvRuntime);
}

// Worked rows against 3.12.4: no file, no version key, or a version_info with extra parts all
// rebuild. A version key wins over version_info in either order, so version 3.12.5 rebuilds even
// beside a matching version_info. Two version_info keys, one of them different, also rebuild.
TEST(EnvironmentRulesTest, NeedsRecreateReadsTheRecordedVersion) {
    struct Case {
        std::string cfg;  // empty: no pyvenv.cfg
        bool rebuild;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"home = /usr/bin\n", true},
        {"version_info = 3.12.4.final.0\n", true},
        {"version_info = 3.12.4\n", false},
        {"version = 3.12.4 \nversion_info = 3.0\n", false},
        {"version =  v3.12.4\n", true},  // "v" is stripped before the blanks
        {"version_info = 3.12.4\nversion = 3.12.5\n", true},
        {"version_info = 3.1\nversion_info = 3.12.4\n", true},
    };
    testkit::TempDir temp;
    const fs::path venv = temp.path() / ".venv";
    // An empty file is enough, since only the interpreter's presence matters here; removing it at
    // the end forces a rebuild whatever the cfg says.
    write_text_file(venv / "bin" / "python", "");
    for (const Case& c : cases) {
        fs::remove(venv / "pyvenv.cfg");
        if (!c.cfg.empty()) write_text_file(venv / "pyvenv.cfg", c.cfg);
        EXPECT_EQ(needs_recreate(venv, "3.12.4"), c.rebuild) << c.cfg;
    }
    fs::remove(venv / "bin" / "python");
    EXPECT_EQ(needs_recreate(venv, "3.12.4"), true);
    EXPECT_EQ(normalize_python_version("vv3.12.4 "), "3.12.4");
}

// Returns true when it wrote and false when the file already held the same text. Missing parent
// directories are created, and a parent that is a regular file makes the call fail with the
// create-parent message.
TEST(EnvironmentRulesTest, WritesOnlyChangedFiles) {
    testkit::TempDir temp;
    const fs::path file = temp.path() / "a" / "b.txt";
    EXPECT_EQ(write_if_changed_with_status(file, "x"), true);
    EXPECT_EQ(write_if_changed_with_status(file, "x"), false);
    EXPECT_EQ(write_if_changed_with_status(file, "y"), true);
    EXPECT_EQ(read_text_file(file), "y");
    write_text_file(temp.path() / "f", "");
    const auto blocked = write_if_changed_with_status(temp.path() / "f" / "g", "x");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("failed to create parent dir: ")) << blocked.error();
}

// With HOME, USERPROFILE and UV_CACHE_DIR unset, the workspace cache falls back under the given
// host directory unless UV_CACHE_DIR names one. The persistent tool directories go into a per-user
// directory under TMPDIR, created with mode 0700.
TEST(EnvironmentRulesTest, CacheAndToolDirectoriesWithoutAHome) {
    testkit::TempDir temp;
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv no_profile("USERPROFILE", std::nullopt);
    ScopedEnv no_cache("UV_CACHE_DIR", std::nullopt);
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    EXPECT_EQ(workspace_uv_cache_dir("/h"), "/h/.kestrune/uv-cache");
    {
        ScopedEnv cache("UV_CACHE_DIR", "/c");
        EXPECT_EQ(workspace_uv_cache_dir("/h"), "/c");
    }
    // One directory per effective uid under TMPDIR.
    const fs::path private_dir = temp.path() / fmt::format("kestrune-{}", ::geteuid());
    const auto dirs = persistent_python_tool_directories();
    ASSERT_TRUE(dirs) << dirs.error();
    EXPECT_EQ(dirs->bin, private_dir / "python-tools" / "bin");
    EXPECT_EQ(dirs->uv_cache, private_dir / "uv-cache");
    struct stat info {};
    ASSERT_EQ(::lstat(private_dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Refused when open to others or a link; PATH then goes without it.
    ::chmod(private_dir.c_str(), 0755);
    // Once group and other bits are set the directory is refused, and a symlink in its place is
    // refused as well.
    EXPECT_FALSE(persistent_python_tool_directories());
    fs::remove_all(private_dir);
    fs::create_directory_symlink(temp.path(), private_dir);
    EXPECT_FALSE(persistent_python_tool_directories());
    ScopedEnv path("PATH", "/usr/bin");
    // PATH puts the given directory before the inherited /usr/bin; a directory whose name holds
    // the separator ':' yields an empty PATH.
    EXPECT_EQ(build_environment(std::nullopt, fs::path("/e"), std::nullopt),
              (EnvPairs{{"PATH", "/e:/usr/bin"}}));
    EXPECT_EQ(build_environment(std::nullopt, fs::path("/e:f"), std::nullopt),
              (EnvPairs{{"PATH", ""}}));
}

// normalize_session_scratch_dir maps any existing path inside scratch/<id> to scratch/<id>,
// trailing slash or not. It gives nullopt for scratch itself, a path outside it, or a missing
// path.
TEST(HostDirTest, FindsTheSessionScratchDirectory) {
    testkit::TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    fs::create_directories(base / "scratch" / "abc" / "src" / "pkg");
    fs::create_directories(base / "other");
    EXPECT_EQ(normalize_session_scratch_dir(base / "scratch" / "abc" / "src" / "pkg"),
              base / "scratch" / "abc");
    EXPECT_EQ(normalize_session_scratch_dir(base / "scratch" / "abc" / ""), base / "scratch" / "abc");
    EXPECT_EQ(normalize_session_scratch_dir(base / "scratch"), std::nullopt);
    EXPECT_EQ(normalize_session_scratch_dir(base / "other"), std::nullopt);
    EXPECT_EQ(normalize_session_scratch_dir(base / "missing"), std::nullopt);

    const fs::path scratch_cwd = base / "scratch" / "abc" / "src";
    // Workspace scope with no workspace resolves to no host. SessionScratch takes the scratch
    // directory from the third argument even when the cwd is elsewhere.
    EXPECT_EQ(resolve_runtime_host_dir(scratch_cwd, std::nullopt, std::nullopt,
                                       PythonRuntimeScope::Workspace),
              std::nullopt);
    EXPECT_EQ(resolve_runtime_host_dir(base / "other", base / "other", scratch_cwd,
                                       PythonRuntimeScope::SessionScratch),
              base / "scratch" / "abc");
    // A workspace counts for the automatic rule only with a complete venv.
    write_text_file(base / "other" / ".venv" / "bin" / "python", "");
    // With only bin/python, the workspace already signals an existing runtime, yet Auto still
    // picks the scratch directory; adding pyvenv.cfg makes Auto pick the workspace.
    EXPECT_EQ(resolve_runtime_host_dir(scratch_cwd, base / "other", std::nullopt,
                                       PythonRuntimeScope::Auto),
              base / "scratch" / "abc");
    EXPECT_EQ(auto_managed_signal_reason(base / "other"), kReasonExistingRuntime);
    write_text_file(base / "other" / ".venv" / "pyvenv.cfg", "");
    EXPECT_EQ(resolve_runtime_host_dir(scratch_cwd, base / "other", std::nullopt,
                                       PythonRuntimeScope::Auto),
              base / "other");

    // same_host_dir ignores a trailing slash but compares whole components. parse_runtime_scope is
    // case-sensitive, so the unknown "Workspace" maps to Auto.
    EXPECT_TRUE(same_host_dir("/a/b/", "/a/b"));
    EXPECT_FALSE(same_host_dir("/a/b", "/a/bc"));
    EXPECT_EQ(parse_runtime_scope("Workspace"), PythonRuntimeScope::Auto);
}

// The interpreter may be reached through a symlink to the venv, but one outside the venv, or a
// context with no venv, is refused. A cached context holds only while the version matches exactly,
// the host matches (a trailing slash allowed) and pyvenv.cfg exists. The prewarmed check also
// accepts a v-prefixed version.
TEST(ContextTest, ValidatesVenvAndInterpreter) {
    testkit::TempDir temp;
    const fs::path host = fs::canonical(temp.path());
    write_text_file(host / ".venv" / "bin" / "python", "");
    write_text_file(host / ".venv" / "pyvenv.cfg", "version = 3.12.4\n");
    fs::create_directory_symlink(host / ".venv", host / "link");
    // Builds a context holding only the interpreter and venv, with the forced-managed reason.
    const auto resolved = [](fs::path python, std::optional<std::string> venv) {
        return ResolvedPythonExecutionContext{{python.string(), {}, {}, venv, false},
                                              std::string(kReasonForcedManaged)};
    };
    EXPECT_TRUE(validate_controlled_python_context(
        host, resolved(host / "link" / "bin" / "python", (host / "link").string())));
    const auto outside = validate_controlled_python_context(
        host, resolved("/usr/bin/python3", (host / ".venv").string()));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(),
              "resolved Python interpreter is outside the controlled venv; execution was blocked "
              "to avoid using a system Python: /usr/bin/python3");
    EXPECT_FALSE(validate_controlled_python_context(host, resolved("/usr/bin/python3", std::nullopt)));

    const CachedPythonContext cached{resolved(host / ".venv" / "bin" / "python",
                                              (host / ".venv").string()),
                                     "3.12.4", host};
    EXPECT_TRUE(cached_context_is_valid(cached, "3.12.4", host / ""));
    EXPECT_FALSE(cached_context_is_valid(cached, "3.12.5", host));
    EXPECT_TRUE(prewarmed_context_is_valid(cached.resolved, host, "v3.12.4"));
    fs::remove(host / ".venv" / "pyvenv.cfg");
    EXPECT_FALSE(cached_context_is_valid(cached, "3.12.4", host));
}

}  // namespace
}  // namespace tools::python
