#include <gtest/gtest.h>

#include <fstream>

#include "testkit/temp_dir.h"
#include "tools/run_process/bun_rewrite.h"
#include "tools/run_process/runtime_detection.h"
#include "tools/run_process/target_resolution.h"
#include "tools/tests/fake_managed_python.h"
#include "tools/tests/scoped_env.h"

namespace tools::run_process {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

void write_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

TargetRequest terminal_request(std::string command, EnvPairs env = {}) {
    return {{std::move(command)}, {"/tmp", {}, {}}, std::move(env), std::nullopt, true};
}

TEST(ProcessTargetTest, TerminalCommandsRunUnderTheUsersShell) {
    const FakePython python;
    ScopedEnv shell("SHELL", "/bin/sh");
    const auto target = resolve_process_target(terminal_request("echo hi", {{"TERM", "xterm"}}), python);
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->program, "/bin/sh");
    EXPECT_EQ(target->args, (Words{"-c", "echo hi"}));
    const EnvPairs expected{{"PATH", "/managed/bin:/usr/bin"}, {"TERM", "xterm"}, {"CI", "1"},
                            {"NONINTERACTIVE", "1"}, {"NO_COLOR", "1"}, {"TERM", "dumb"}};
    EXPECT_EQ(target->env, expected);
    EXPECT_EQ(resolve_process_target(terminal_request("-x"), python)->args, (Words{"-x"}));
    EXPECT_EQ(resolve_process_target(terminal_request("python3 app.py"), python).error(),
              "run_process terminal mode blocks Python execution. Use python_execute for "
              "temporary Python code with packages, or run_process direct mode with "
              "program='python' for existing scripts.");
}

TEST(ProcessTargetTest, ShellCandidatesAndArguments) {
    testkit::TempDir dir;
    write_script(dir.path() / "bash", "");
    write_script(dir.path() / "nu", "");
    ScopedEnv shell("SHELL", std::nullopt);
    ScopedEnv path("PATH", dir.path().string());
    const FakePython python;
    EXPECT_EQ(resolve_process_target(terminal_request("ls"), python)->program, "nu");
    ScopedEnv empty_path("PATH", "/nonexistent");
    EXPECT_EQ(resolve_process_target(terminal_request("ls"), python).error(),
              "No supported shell is available for run_process. Use a direct executable or "
              "install a shell runtime.");

    std::vector<std::string> candidates;
    std::set<std::string> keys;
    for (const char* candidate : {"/bin/Zsh", "Zsh", " zsh ", "", "bash"})
        push_shell_candidate(candidates, keys, candidate);
    EXPECT_EQ(candidates, (Words{"/bin/Zsh", "Zsh", "bash"}));
    EXPECT_EQ(shell_arguments("C:\\Windows\\cmd.exe", "/K"), (Words{"/K"}));
    EXPECT_EQ(shell_arguments("cmd", "dir"), (Words{"/C", "dir"}));
    EXPECT_EQ(shell_arguments("pwsh", "-NoProfile"), (Words{"-NoProfile"}));
    EXPECT_EQ(shell_arguments("pwsh", "ls"), (Words{"-Command", "ls"}));
}

TEST(ProcessTargetTest, DirectProgramsAndPythonTargets) {
    testkit::TempDir dir;
    FakePython python;
    TargetRequest git{{"status"}, {dir.path(), {}, {}}, {{"A", "1"}}, "git", false};
    const auto plain = resolve_process_target(git, python);
    EXPECT_EQ(plain->program, "git");
    EXPECT_EQ(plain->env, (EnvPairs{{"PATH", "/managed/bin:/usr/bin"}, {"A", "1"}}));

    // No venv anywhere: the managed context, and its error when there is none.
    TargetRequest script{{"app.py"}, {dir.path(), {}, {}}, {}, "python", false};
    EXPECT_EQ(resolve_process_target(script, python).error(), "no managed runtime");
    python.context = PythonExecutionContext{"/managed/python", {}, {{"PATH", "/m"}}, "/venv", false};
    EXPECT_EQ(resolve_process_target(script, python)->program, "/managed/python");
    TargetRequest capital = script;
    capital.program = "Python";
    EXPECT_EQ(resolve_process_target(capital, python)->program, "/managed/python");

    // A .venv in the working directory is used with its variables.
    const fs::path venv = dir.path() / ".venv";
    write_script(venv / "bin" / "python", "");
    fs::create_directories(venv / "lib" / "python3.11" / "site-packages");
    ScopedEnv pythonpath("PYTHONPATH", "/old");
    const auto local = resolve_process_target(script, python);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->program, (venv / "bin" / "python").string());
    EXPECT_EQ(local->args, (Words{"app.py"}));
    const EnvPairs expected{
        {"PATH", (venv / "bin").string() + ":/managed/bin:/usr/bin"},
        {"VIRTUAL_ENV", venv.string()},
        {"KESTRUNE_PYTHON_RUNTIME_ROOT", dir.path().string()},
        {"PYTHONPATH", (venv / "lib" / "python3.11" / "site-packages").string() + ":/old"}};
    EXPECT_EQ(local->env, expected);
}

TEST(ProcessTargetTest, PipCommandsGoToUvWithTheManagedPython) {
    FakePython python;
    python.context = PythonExecutionContext{"/m/bin/python", {}, {{"PATH", "/m"}}, "/m", false};
    TargetRequest pip{{"pip", "install", "rich"}, {"/tmp", {}, {}}, {{"UV_PYTHON", "mine"}}, "uv",
                      false};
    const auto target = resolve_process_target(pip, python);
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->program, "uv");
    EXPECT_EQ(target->args, (Words{"pip", "install", "--python", "/m", "rich"}));
    EXPECT_EQ(target->env.back(), (std::pair<std::string, std::string>{"UV_PROJECT_ENVIRONMENT", "/m"}));
    pip.args = {"pip", "install", "-p", "x", "rich"};
    EXPECT_EQ(resolve_process_target(pip, python)->args, pip.args);
}

TEST(ProcessTargetTest, SkillProjectsKeepTheirOwnEnvironment) {
    testkit::TempDir dir;
    const auto project = dir.path() / "skills" / "report";
    fs::create_directories(project);
    std::ofstream(project / "SKILL.md") << "x";
    std::ofstream(project / "pyproject.toml") << "x";
    FakePython python;
    python.shell = {{"PATH", "/p"}, {"VIRTUAL_ENV", "/v"}};
    const TargetRequest request{{"run", "--project", "skills/report", "main.py"},
                                {dir.path(), {}, {}},
                                {{"UV_PROJECT_ENVIRONMENT", "/u"}},
                                "uv",
                                false};
    const auto target = resolve_process_target(request, python);
    EXPECT_EQ(target->program, "uv");
    EXPECT_EQ(target->env, (EnvPairs{{"PATH", "/p"}}));
}

TEST(ProcessTargetTest, ValidatesInterpreterPaths) {
    testkit::TempDir dir;
    const std::string refused =
        "Python execution requires a managed .venv interpreter or VIRTUAL_ENV-backed environment";
    EXPECT_EQ(validate_python_process_target("/usr/bin/python3", dir.path()), refused);
    EXPECT_EQ(validate_python_process_target("python3", dir.path()), std::nullopt);
    EXPECT_EQ(validate_python_process_target(".venv/bin/python", dir.path()), refused);
    fs::create_directories(dir.path() / ".venv" / "bin");
    std::ofstream(dir.path() / ".venv" / "pyvenv.cfg") << "";
    EXPECT_EQ(validate_python_process_target(".venv/bin/python", dir.path()), std::nullopt);
    EXPECT_EQ(validate_python_process_target("/usr/bin/node", dir.path()), std::nullopt);
}

TEST(ProcessTargetTest, UpsertReplacesTheFirstPairOnly) {
    EnvPairs env{{"A", "1"}, {"B", "2"}, {"A", "3"}};
    upsert_env(env, "A", "x");
    upsert_env(env, "C", "y");
    EXPECT_EQ(env, (EnvPairs{{"A", "x"}, {"B", "2"}, {"A", "3"}, {"C", "y"}}));
}

TEST(RuntimeDetectionTest, ReadsVersionWords) {
    EXPECT_EQ(runtime_detection::version_word("uv 0.4.18 (abc123 2024-10-01)"), "0.4.18");
    EXPECT_EQ(runtime_detection::version_word("tool (v1.2.3),"), "v1.2.3");
    EXPECT_EQ(runtime_detection::version_word("unknown"), std::nullopt);
    EXPECT_EQ(runtime_detection::version_word("Python 3.12.1"), "3.12.1");
}

TEST(RuntimeDetectionTest, ProbesFakeRuntimes) {
    testkit::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    write_script(bin / "bun", "echo 1.1.3");
    write_script(bin / "uv", "echo 'uv 0.4.18' >&2");
    write_script(bin / "node", "exit 1");
    write_script(bin / "python3", "echo '{\"executable\": \"/bin/sh\", \"version\": \"2.7.18\"}'");
    write_script(bin / "python", "echo banner; echo '{\"executable\": \"/bin/sh\", \"version\": \"3.11.2\"}'");
    write_script(dir.path() / "runtime" / "python" / "bin" / "python3", "echo Python 3.12.1");
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const auto found = runtime_detection::detect_uncached(bin);
    EXPECT_EQ(found.bun, (runtime_detection::RuntimeInfo{"bun", "v1.1.3", false}));
    EXPECT_EQ(found.uv, (runtime_detection::RuntimeInfo{"uv", "0.4.18", false}));
    EXPECT_EQ(found.node, std::nullopt);
    ASSERT_TRUE(found.python.has_value());
    EXPECT_EQ(found.python->version, "3.11.2");
    EXPECT_EQ(found.python->path, fs::canonical("/bin/sh").string());
    EXPECT_EQ(found.bundled_bun,
              (runtime_detection::RuntimeInfo{(bin / "bun").string(), "v1.1.3", true}));
    ASSERT_TRUE(found.bundled_python.has_value());
    EXPECT_EQ(found.bundled_python->version, "3.12.1");

    // With that bun, node, npm and pnpm commands are rewritten.
    struct Case {
        std::string program;
        Words args;
        std::optional<Words> rewritten;
    };
    const Case cases[] = {
        {"node", {"server.js", "--port", "3000"}, Words{"run", "server.js", "--port", "3000"}},
        {"node", {"--version"}, std::nullopt},
        {"node", {}, std::nullopt},
        {"npm", {"run", "build"}, Words{"run", "build"}},
        {"npm", {"run", "--silent", "build"}, std::nullopt},
        {"npm", {"run"}, std::nullopt},
        {"npm", {"install"}, std::nullopt},
        {"npm", {"ci"}, std::nullopt},
        {"pnpm", {"add", "-D", "typescript", "vitest"}, Words{"add", "-d", "typescript", "vitest"}},
        {"npm", {"install", "--save-exact", "react"}, std::nullopt},
        {"/usr/local/bin/NPM.CMD", {"install", "left-pad"}, Words{"add", "left-pad"}},
        {"yarn", {"add", "react"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto rewrite = rewrite_direct_command_to_bun(c.program, c.args, found);
        ASSERT_EQ(rewrite.has_value(), c.rewritten.has_value()) << c.program;
        if (rewrite) {
            EXPECT_EQ(rewrite->program, (bin / "bun").string());
            EXPECT_EQ(rewrite->args, *c.rewritten);
        }
    }
    EXPECT_EQ(rewrite_direct_command_to_bun("node", {"server.js", "--port", "3000"}, found)->note,
              "Kestrune normalized `node server.js --port 3000` to `bun run server.js --port 3000`.");
    EXPECT_EQ(rewrite_direct_command_to_bun("node", {"a.js"}, {}), std::nullopt);
}

TEST(RuntimeDetectionTest, NotePrependsToTheFirstTextItem) {
    ToolResult mixed{{ToolContent::image("d", "image/png"), ToolContent::text("out")}, true};
    const auto noted = prepend_run_process_note(mixed, "N");
    EXPECT_EQ(noted.content[1], ToolContent::text("N\n\nout"));
    EXPECT_TRUE(noted.is_error);
    const auto images = prepend_run_process_note({{ToolContent::image("d", "image/png")}, false}, "N");
    EXPECT_EQ(images.content[0], ToolContent::text("N"));
}

}  // namespace
}  // namespace tools::run_process
