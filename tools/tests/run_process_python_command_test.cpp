#include <gtest/gtest.h>

#include <fstream>

#include "testkit/temp_dir.h"
#include "tools/run_process/python_command.h"

namespace tools::run_process {
namespace {

using Words = std::vector<std::string>;
using Kind = PythonCommandIntent::Kind;

std::optional<PythonCommandIntent> direct(std::string program, Words args) {
    return detect_python_command_intent(false, program, args);
}

std::optional<PythonCommandIntent> terminal(std::string command) {
    return detect_python_command_intent(true, std::nullopt, {std::move(command)});
}

TEST(PythonCommandTest, RecognisesDirectCommands) {
    struct Case {
        std::string program;
        Words args;
        std::optional<PythonCommandIntent> intent;
    };
    const Case cases[] = {
        {"python3", {"-m", "pip", "install", "rich"}, {{Kind::PipLike, {"pip", "install", "rich"}}}},
        {"pip3", {"list"}, {{Kind::PipLike, {"pip", "list"}}}},
        {"uv", {"run", "--with", "rich", "tool.py", "a"}, {{Kind::Interpreter, {"tool.py", "a"}}}},
        {"uv", {"python", "x.py"}, {{Kind::Interpreter, {"x.py"}}}},
        {"uv", {"sync"}, std::nullopt},
        {"uv", {}, std::nullopt},
        {"Python", {"x.py"}, std::nullopt},
        {"python", {"-c", "'print(1)'"}, {{Kind::Interpreter, {"-c", "print(1)"}}}},
        {"python", {"-c", "print(1);", "print(2)"}, {{Kind::Interpreter, {"-c", "print(1); print(2)"}}}},
        {"python", {}, {{Kind::Interpreter, {}}}},
        {"uv", {"run", "--with", "numpy", "python", "x.py"}, {{Kind::Interpreter, {"x.py"}}}},
        {"git", {"status"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(direct(c.program, c.args), c.intent) << c.program;
    // python_execute's shape: the code one argument, script arguments after it unchanged.
    EXPECT_EQ(detect_python_command_intent(false, "python", {"-c", "import sys", "a b", "c"},
                                           CodeArgs::Verbatim),
              (PythonCommandIntent{Kind::Interpreter, {"-c", "import sys", "a b", "c"}}));
}

TEST(PythonCommandTest, RecognisesTerminalCommandsAndGatesThem) {
    EXPECT_EQ(terminal("source .venv/bin/activate && pip install rich"),
              (PythonCommandIntent{Kind::PipLike, {"pip", "install", "rich"}}));
    EXPECT_EQ(terminal("pip install 'rich>=13'"), std::nullopt);
    EXPECT_EQ(terminal("python -c \"print(1)\""),
              (PythonCommandIntent{Kind::Interpreter, {"-c", "print(1)"}}));
    struct Gate {
        std::string command;
        bool python;
    };
    const Gate gates[] = {
        {"pytest -q", true},
        {"python3.12 app.py", true},
        {"bash -c 'python x.py'", false},
        {"pip install 'rich>=13'", true},
        {"FOO=1 sudo -E env BAR=2 /usr/bin/python3 x.py", true},
        {"ls && uv run app.py", true},
        {"uv sync && uv add rich", false},
        {"uv --project p pip list", true},
        {"uv pip install rich", true},
        {"git status | head", false},
        {"uv sync", false},
    };
    for (const auto& gate : gates)
        EXPECT_EQ(terminal_command_runs_python(gate.command), gate.python) << gate.command;
}

TEST(PythonCommandTest, TokenisesTerminalCommands) {
    const std::vector<TerminalCommandToken> expected = {
        {"echo"}, {"a;b"}, {std::nullopt}, {"cat"}, {std::nullopt}, {"x"}};
    EXPECT_EQ(tokenize_terminal_command("echo 'a;b'|cat&&x ''"), expected);
}

TEST(PythonCommandTest, RewritesDirectCommands) {
    EXPECT_EQ(rewrite_direct_pip_like_command({"pip", {"install", "rich"}}),
              (DirectInvocation{"uv", {"pip", "install", "rich"}}));
    EXPECT_EQ(rewrite_direct_pip_like_command({"/usr/bin/Python3", {"-m", "pip", "list"}}),
              (DirectInvocation{"uv", {"pip", "list"}}));
    EXPECT_EQ(rewrite_direct_pip_like_command({"pip3", {"list"}}),
              (DirectInvocation{"pip3", {"list"}}));
    EXPECT_EQ(rewrite_direct_uv_run_python_command({"uv", {"run", "python", "-c", "\"print(1)\""}}),
              (DirectInvocation{"python", {"-c", "print(1)"}}));
    EXPECT_EQ(rewrite_direct_uv_run_python_command({"uv", {"run", "python", "-c"}}),
              (DirectInvocation{"python", {"-c", ""}}));
    EXPECT_EQ(rewrite_direct_uv_run_python_command({"uv", {"run", "--with", "numpy", "python"}}),
              (DirectInvocation{"uv", {"run", "--with", "numpy", "python"}}));
    EXPECT_EQ(normalized_run_process_args("git", {"git", "status"}), (Words{"git", "status"}));
    EXPECT_EQ(normalized_run_process_args("git", {"git", "--version"}), (Words{"--version"}));
    EXPECT_EQ(normalized_run_process_args("/usr/bin/python3", {"python3", "x.py"}),
              (Words{"x.py"}));
    EXPECT_EQ(trim_matching_quotes("'a\""), "'a\"");
    EXPECT_EQ(trim_matching_quotes("\"\""), "");
}

TEST(PythonCommandTest, RecognisesSkillProjects) {
    testkit::TempDir dir;
    const auto project = dir.path() / "skills" / "report";
    std::filesystem::create_directories(project);
    std::ofstream(project / "SKILL.md") << "x";
    EXPECT_FALSE(is_uv_run_with_skill_project(dir.path(), "uv",
                                              {"run", "--project", "skills/report", "main.py"}));
    std::ofstream(project / "pyproject.toml") << "x";
    EXPECT_TRUE(is_uv_run_with_skill_project(dir.path(), "uv",
                                             {"run", "--project", "skills/report", "main.py"}));
    EXPECT_TRUE(is_uv_run_with_skill_project(dir.path(), "/bin/UV",
                                             {"run", "--project=skills/report", "main.py"}));
    EXPECT_FALSE(is_uv_run_with_skill_project(dir.path(), "uv",
                                              {"run", "--", "--project", "skills/report"}));
}

}  // namespace
}  // namespace tools::run_process
