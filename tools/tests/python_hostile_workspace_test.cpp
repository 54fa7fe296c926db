// Workspaces that a cloned repository could bring: links and entries in the places the
// managed runtime writes. Preparation and a package install must leave everything
// outside the workspace as it was, and a user's own venv in place.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "testkit/fake_uv.h"
#include "testkit/files.h"
#include "testkit/special_files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/python/env_context.h"
#include "tools/python/env_environment.h"
#include "tools/python/state_dir.h"
#include "tools/run_process/runner.h"
#include "tools/tests/fake_managed_python.h"
#include "tools/tests/fresh_index_health.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;
using testkit::write_text_file;

// Every entry below `root`: its kind, a link's target, a file's inode and contents.
std::map<std::string, std::string> tree_state(const fs::path& root) {
    // Keyed by path relative to root. lstat records a link itself rather than its target, and the
    // default recursive iterator does not descend into linked directories. Mode and owner uid are
    // kept for every entry, and inode and text for files, so a file replaced by a new one with the
    // same text still counts as changed.
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        // EXPECT rather than ASSERT lets the walk go on past an entry that cannot be read.
        EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0) << entry.path();
        std::string& seen = state[fs::relative(entry.path(), root).string()];
        seen = fmt::format("mode {:o} uid {} ", info.st_mode, info.st_uid);
        if (S_ISLNK(info.st_mode)) {
            seen += "link " + fs::read_symlink(entry.path()).string();
        } else if (S_ISREG(info.st_mode)) {
            seen += fmt::format("inode {} {}", info.st_ino, testkit::read_text_file(entry.path()));
        }
    }
    return state;
}

class HostileWorkspaceTest : public ::testing::Test {
protected:
    // The outside tree holds another project's files and an exclude file; the cases link into it,
    // and it is what each case checks for change.
    void SetUp() override {
        runtimes.python = runtime_detection::detect_python();
        ASSERT_TRUE(runtimes.python) << "the tests need python3";
        runtimes.uv = RuntimeInfo{uv.program().string(), "0.5.0", false};
        seed_fresh_index_health(home.path());
        write_text_file(other_project / ".gitignore", "node_modules/\n");
        write_text_file(other_project / "pypi-index-policy.json", "{\"version\": 7}\n");
        write_text_file(outside / "exclude", "*.log\n");
        fs::create_directories(workspace);
    }

    // Prepares the managed context for the workspace with the detected python and the fake uv.
    std::expected<ResolvedPythonExecutionContext, std::string> prepare() {
        return prepare_managed_python_context(workspace, true, std::nullopt, runtimes,
                                              *runtimes.python);
    }

    // "uv pip install x" through the process runner in the workspace, whose venv the
    // package-index machinery then finds (a stand-in one when preparation was refused).
    ToolResult install() {
        // When preparation refused and left no interpreter, empty interpreter and pyvenv.cfg files
        // give the install a venv to find.
        if (!fs::exists(workspace / ".venv" / "bin" / "python")) {
            write_text_file(workspace / ".venv" / "bin" / "python", "");
            write_text_file(workspace / ".venv" / "pyvenv.cfg", "");
        }
        // The fake uv's directory comes first, so the program name uv resolves to it.
        const std::string path = uv.dir().string() + ":/usr/bin:/bin";
        auto python = std::make_shared<run_process::FakePython>();
        python->shell = {{"PATH", path}};
        python->context = run_process::PythonExecutionContext{
            "/usr/bin/python3", {}, {{"PATH", path}}, (workspace / ".venv").string(), true};
        run_process::ProcessCall call;
        call.program = "uv";
        call.args = {"pip", "install", "x"};
        call.place = {workspace, workspace, std::nullopt};
        return run_process::execute_run_process(call, python);
    }

    testkit::TempHome home;
    testkit::FakeUv uv;
    testkit::TempDir temp;
    fs::path root = fs::canonical(temp.path());
    fs::path outside = root / "outside";
    fs::path other_project = outside / "other-project";
    fs::path workspace = root / "ws";
    fs::path state = workspace / ".kestrune";
    runtime_detection::DetectedRuntimes runtimes;
};

// Each case plants one hostile entry, records the outside tree, prepares and installs, and the
// outside tree must come out identical. A refusal must match its exact text, and the install must
// succeed either way. The policy-file and git-exclude links are accepted, yet nothing outside
// changes.
TEST_F(HostileWorkspaceTest, NothingOutsideTheWorkspaceChanges) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string refusal;  // the preparation's error; empty when it succeeds
    };
    const std::vector<Case> cases = {
        {"state directory is a link to another project",
         [&] { fs::create_directory_symlink(other_project, state); },
         fmt::format("refusing {}: it is a symbolic link", state.string())},
        {"state directory is a file", [&] { write_text_file(state, "x"); },
         fmt::format("refusing {}: not a directory", state.string())},
        {"state directory of another user",
         [&] {
             fs::create_directory(state);
             ASSERT_EQ(::chown(state.c_str(), 4242, 4242), 0);
         },
         fmt::format("refusing {}: owned by another user (uid 4242)", state.string())},
        {".gitignore is a link out",
         [&] {
             fs::create_directory(state);
             fs::create_symlink(other_project / ".gitignore", state / ".gitignore");
         },
         fmt::format("refusing {}: not a regular file", (state / ".gitignore").string())},
        {"runtime marker is a dangling link out",
         [&] {
             fs::create_directory(state);
             fs::create_symlink(other_project / "runtime-created", state / "runtime-created");
         },
         fmt::format("refusing {}: not a regular file", (state / "runtime-created").string())},
        {"policy file is a link out",
         [&] {
             fs::create_directory(state);
             fs::create_symlink(other_project / "pypi-index-policy.json",
                                state / "pypi-index-policy.json");
         },
         ""},
        {"git exclude is a link out of the repository",
         [&] {
             fs::create_directories(workspace / ".git" / "info");
             fs::create_symlink(outside / "exclude", workspace / ".git" / "info" / "exclude");
         },
         ""},
    };
    // Each case removes and recreates the workspace first, so the check after the loop reads what
    // the last case, the exclude link, left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(workspace);
        fs::create_directories(workspace);
        if (std::string(c.name).find("another user") != std::string::npos && ::geteuid() != 0) {
            continue;  // only root can hand a directory to another user
        }
        c.setup();
        // Taken after setup, so the planted links are part of the baseline.
        const auto before = tree_state(outside);

        const auto prepared = prepare();
        if (c.refusal.empty()) {
            EXPECT_TRUE(prepared) << prepared.error();
        } else {
            ASSERT_FALSE(prepared);
            EXPECT_EQ(prepared.error(), c.refusal);
        }
        const ToolResult installed = install();
        EXPECT_FALSE(installed.is_error);
        EXPECT_EQ(tree_state(outside), before);
    }
    // Where the exclude file could not take the line, the state directory ignores itself.
    EXPECT_EQ(testkit::read_text_file(state / ".gitignore"), "*\n!.gitignore\n");
}

// A user's venv with a foreign version and a dangling interpreter link is named in the error as
// not usable and left exactly as it was, with no uv venv run. A venv the runtime made itself is
// treated differently: losing its interpreter leads to a second venv run.
TEST_F(HostileWorkspaceTest, AUsersBrokenVenvStaysAndIsNamed) {
    write_text_file(workspace / ".venv" / "pyvenv.cfg", "version = 3.9.1\n");
    write_text_file(workspace / ".venv" / "lib" / "site-packages" / "mine.py", "x = 1\n");
    fs::create_directories(workspace / ".venv" / "bin");
    fs::create_symlink("/nonexistent/python3.9", workspace / ".venv" / "bin" / "python");
    const auto before = tree_state(workspace / ".venv");

    const auto prepared = prepare();
    ASSERT_FALSE(prepared);
    EXPECT_NE(prepared.error().find((workspace / ".venv").string() + " is not usable"),
              std::string::npos)
        << prepared.error();
    EXPECT_EQ(tree_state(workspace / ".venv"), before);
    EXPECT_EQ(uv.count("venv"), 0u);

    // A venv the runtime made is rebuilt when it breaks.
    fs::remove_all(workspace);
    fs::create_directories(workspace);
    ASSERT_TRUE(prepare());
    fs::remove(workspace / ".venv" / "bin" / "python");
    ASSERT_TRUE(prepare());
    EXPECT_EQ(uv.count("venv"), 2u);
}

// A marker that a repository brings lists nothing: the repository's project files and
// venv stay the user's, neither rewritten nor removed.
TEST_F(HostileWorkspaceTest, ACommittedMarkerIsNotTrusted) {
    // The marker lists every project file and the venv. Yet preparation still refuses the user's
    // venv, and remove_created_environment leaves those files in place.
    write_text_file(state / "runtime-created", "pyproject.toml\n.python-version\nuv.lock\n.venv\n");
    write_text_file(workspace / "pyproject.toml", "[project]\nname = \"mine\"\n");
    write_text_file(workspace / ".venv" / "pyvenv.cfg", "version = 3.9.1\n");
    write_text_file(workspace / ".venv" / "lib" / "mine.py", "x = 1\n");
    const auto before = tree_state(workspace);

    const auto prepared = prepare();
    ASSERT_FALSE(prepared);
    EXPECT_NE(prepared.error().find((workspace / ".venv").string() + " is not usable"),
              std::string::npos)
        << prepared.error();
    remove_created_environment(workspace);
    for (const char* name : {"pyproject.toml", ".venv/pyvenv.cfg", ".venv/lib/mine.py"})
        EXPECT_EQ(tree_state(workspace).at(name), before.at(name)) << name;
    EXPECT_EQ(uv.count("venv"), 0u);
}

// The state directory's files are read only when they are regular files: a FIFO is
// refused, never waited on nor read as empty.
TEST_F(HostileWorkspaceTest, TheStateDirectoryReadsOnlyRegularFiles) {
    // Three entries: a regular file, a FIFO, and a link to the regular file in the same directory.
    write_text_file(state / "plain", "text");
    testkit::make_special_file(state / "pipe", testkit::SpecialFile::fifo);
    fs::create_symlink(state / "plain", state / "link");
    // Both layers are checked: the outer one for an error, the inner one for a directory that
    // exists.
    auto dir = StateDir::open(workspace, StateDir::Missing::absent);
    ASSERT_TRUE(dir && *dir);
    auto plain = (*dir)->read("plain");
    ASSERT_TRUE(plain && *plain);
    EXPECT_EQ((*plain)->text, "text");
    // A missing name is no error but an empty optional.
    EXPECT_EQ((*dir)->read("missing"), std::nullopt);
    // The link is refused even though its target is a regular file in the same directory, and the
    // FIFO is refused as well.
    for (const char* name : {"pipe", "link"}) {
        EXPECT_EQ((*dir)->read(name).error(),
                  fmt::format("refusing {}: not a regular file", (state / name).string()));
    }
}

}  // namespace
}  // namespace tools::python
