/*
 * Table-driven checks of how a tool call is classified: for a tool name and its JSON arguments,
 * derive_policy_subject and permission_prompt_subject must return the same subject, and
 * extract_command must return the command text, if any. Helpers from the same area are tested
 * alone: the two program-name normalisers, the shell-like word splitter used for python
 * compatibility, and the inference of a program and args for a direct call. Every row parses its
 * argument text with nlohmann::json, so a malformed row fails at parse time rather than in the
 * code under test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/policy/call_facts.h"
#include "tools/policy/process_command.h"
#include "tools/policy/subject.h"

namespace tools::policy {
namespace {

using nlohmann::json;

// The rows pin these rules. A shell program (bash, zsh, cmd, powershell, pwsh) makes a call
// terminal even with mode direct. Its command is the script after -c, /C or -Command when that
// flag comes first, and otherwise the whole joined line. A call to uv run with --with or --python
// and a python target, or uv -c, becomes python with the uv part dropped. An unknown mode string
// gives no command, while a non-string mode is ignored. Tool names match case-sensitively, so
// Run_Process is its own subject.
TEST(PolicySubjectTest, SubjectAndCommandTextOfProcessCalls) {
    const struct {
        const char* tool;
        const char* arguments;
        const char* subject;
        // nullopt where no command text can be derived, for example a terminal call with no
        // command or arguments whose quotes do not close.
        std::optional<std::string> command;
    } cases[] = {
        {"run_process", R"({"mode": "terminal", "command": "rm -rf build"})",
         "run_process_terminal", "rm -rf build"},
        {"run_process", R"({"mode": "terminal"})", "run_process_terminal", std::nullopt},
        {"run_process", R"({"mode": "Terminal", "command": "ls", "program": "git", "args": []})",
         "run_process_direct", std::nullopt},
        {"run_process", R"({"program": "bash", "args": ["-c", "rm -rf build"]})",
         "run_process_terminal", "rm -rf build"},
        {"run_process", R"({"mode": "direct", "program": "zsh", "args": ["-lc"]})",
         "run_process_terminal", "zsh -lc"},
        {"run_process", R"({"program": "bash", "args": ["script.sh"]})", "run_process_terminal",
         "bash script.sh"},
        {"run_process", R"({"program": "CMD.EXE", "args": ["/C", "del", "x"]})",
         "run_process_terminal", "del x"},
        {"run_process", R"({"program": "CMD.EXE", "args": ["/d", "/c", "del", "x"]})",
         "run_process_terminal", "CMD.EXE /d /c del x"},
        {"run_process", R"({"program": "cmd", "args": ["/k", " "]})", "run_process_terminal",
         "cmd /k  "},
        {"run_process",
         R"({"program": "powershell", "args": ["-NoProfile", "-Command", "Remove-Item x"]})",
         "run_process_terminal", "Remove-Item x"},
        {"run_process", R"({"program": "pwsh", "args": ["-File", "a.ps1", "-Command", "rm x"]})",
         "run_process_terminal", "pwsh -File a.ps1 -Command rm x"},
        {"run_process", R"({"program": "powershell", "args": ["-File", "a.ps1"]})",
         "run_process_terminal", "powershell -File a.ps1"},
        {"run_process", R"({"program": "pwsh", "args": ["-C", "Get-ChildItem"]})",
         "run_process_terminal", "Get-ChildItem"},
        {"run_process",
         R"({"program": "uv", "args": ["run", "--with", "requests", "python", "a.py"]})",
         "run_process_python", "python a.py"},
        {"run_process", R"({"program": "uv", "args": ["run", "--python=3.12", "-s", "x.py", "1"]})",
         "run_process_python", "python x.py 1"},
        {"run_process", R"({"program": "uv", "args": ["run", "--", "python3", "-V"]})",
         "run_process_python", "python -V"},
        {"run_process", R"({"program": "uv", "args": ["run", "--from", "x", "pytest"]})",
         "run_process_direct", "uv run --from x pytest"},
        {"run_process", R"({"program": "uv", "args": ["run", "--with"]})", "run_process_direct",
         "uv run --with"},
        {"run_process", R"j({"program": "uv", "args": ["-c", "print(1)"]})j", "run_process_python",
         "python -c print(1)"},
        {"run_process", R"({"program": "uv", "args": ["pip install x"]})", "run_process_direct",
         "uv pip install x"},
        {"run_process", R"({"program": "/usr/bin/Python3", "args": []})", "run_process_python",
         "/usr/bin/Python3"},
        {"run_process", R"({"program": "tool.cmd", "args": []})", "run_process_direct", "tool.cmd"},
        {"run_process", R"({"args": ["python -m pip list"]})", "run_process_python",
         "python -m pip list"},
        {"run_process", R"({"args": ["ls -la", 5, "x"]})", "run_process_direct", "ls -la x"},
        {"run_process", R"({"program": "git"})", "run_process_direct", std::nullopt},
        {"run_process", R"({"args": []})", "run_process_direct", std::nullopt},
        {"run_process", R"({"args": ["python 'unclosed"]})", "run_process_direct", std::nullopt},
        {"run_process", R"({"program": "sudo", "args": ["rm", "-rf", "/"]})", "run_process_direct",
         "sudo rm -rf /"},
        {"run_process", R"({"mode": "terminal", "command": "sudo rm -rf /"})",
         "run_process_terminal", "sudo rm -rf /"},
        {"run_process", R"({"mode": 5, "program": "git", "args": ["status"]})",
         "run_process_direct", "git status"},
        {"run_process", R"({"mode": "other", "program": "git", "args": ["status"]})",
         "run_process_direct", std::nullopt},
        {"python_execute", R"j({"code": "print(1)"})j", "run_process_python", "print(1)"},
        {"grep", R"({"pattern": "x"})", "grep", std::nullopt},
        {"Run_Process", R"({"mode": "terminal", "command": "ls"})", "Run_Process", std::nullopt},
    };
    for (const auto& c : cases) {
        // With over thirty rows, the trace puts the failing row's tool and raw arguments into
        // every failure message.
        SCOPED_TRACE(testing::Message() << c.tool << " " << c.arguments);
        const json arguments = json::parse(c.arguments);
        EXPECT_EQ(derive_policy_subject(c.tool, arguments), c.subject);
        EXPECT_EQ(permission_prompt_subject(c.tool, arguments), c.subject);
        // Worked row: args ["ls -la", 5, "x"] has no program, so the first string is split into
        // words, the number is skipped and the command is "ls -la x".
        EXPECT_EQ(extract_command(c.tool, arguments), c.command);
    }
}

// Both normalisers trim blanks, keep the last path component after / or \, drop a .exe suffix and
// lower ASCII letters. Whitespace alone gives nullopt, but ".exe" gives an empty string. Only the
// run_process one also drops .cmd, .ps1 and a trailing slash, so "tool.cmd" stays "tool.cmd" for
// policy but becomes "tool" for run_process.
TEST(PolicySubjectTest, ProgramNamesNormalisePerCaller) {
    const struct {
        const char* program;
        std::optional<std::string> policy;
        std::optional<std::string> run_process;
    } cases[] = {
        {"  C:\\Py\\Python.EXE ", "python", "python"},
        {"/usr/bin/Python3", "python3", "python3"},
        {"tool.cmd", "tool.cmd", "tool"},
        {"run.PS1", "run.ps1", "run"},
        {".exe", "", ""},
        {"foo/", "foo/", "foo"},
        {"a/..", "..", ".."},
        {" \t", std::nullopt, std::nullopt},
        {"ÉCHO", "Écho", "Écho"},  // only ASCII letters are lowered
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_program_name(c.program), c.policy) << c.program;
        EXPECT_EQ(run_process::normalize_program_name(c.program), c.run_process) << c.program;
    }
}

// Single and double quotes group blanks into one word, and adjacent quoted pieces join, so x'y
// z'"w" is one word. Empty quoted words vanish, and tabs and the ideographic space U+3000 separate
// words. A backslash outside quotes escapes a double quote and is literal inside single quotes.
// Inside double quotes, a backslash before an ordinary letter is dropped, and a trailing backslash
// is kept.
TEST(ProcessCommandTest, PythonCompatWordsSplitLikeAShell) {
    using Words = std::vector<std::string>;
    const struct {
        const char* text;
        Words words;
    } cases[] = {
        {R"j(python -c "print('a b')")j", {"python", "-c", "print('a b')"}},
        {R"(say \"hi\")", {"say", "\"hi\""}},
        {R"(a '' "" b)", {"a", "b"}},
        {R"(x'y z'"w")", {"xy zw"}},
        {"a\u3000b\tc", {"a", "b", "c"}},
        {R"('a\b' "c\d" e\)", {"a\\b", "cd", "e\\"}},
    };
    for (const auto& c : cases) {
        const auto words = run_process::parse_python_compat_words(c.text);
        ASSERT_TRUE(words.has_value()) << c.text;
        EXPECT_EQ(*words, c.words) << c.text;
    }
    // Each text leaves a quote open; in the last one the backslash escapes the closing double
    // quote, so it stays open too. The error comes back as a value with one fixed message for all
    // three.
    for (const char* open : {"a 'b", R"(a "b)", R"(a "b\")"}) {
        EXPECT_EQ(run_process::parse_python_compat_words(open),
                  std::unexpected(std::string(
                      "run_process python compatibility parsing found unmatched quotes. Pass "
                      "each argument as a separate args item.")))
            << open;
    }
}

// A python program with one argument holding inner blanks has that argument trimmed and split,
// while one without inner blanks is passed as is, blanks included. A git program keeps its program
// and argument untouched. Without a program, the first argument is split only when it starts a
// python call, and the rest are appended; otherwise the whole first argument becomes the program.
// No program and no args is an error, and with pip an argument with an unclosed quote makes the
// call fail.
TEST(ProcessCommandTest, DirectInvocationInference) {
    using run_process::DirectInvocation;
    using run_process::infer_direct_program_and_args;
    using Args = std::vector<std::string>;
    EXPECT_EQ(infer_direct_program_and_args("python3", {"  -m pip list "}),
              (DirectInvocation{"python3", {"-m", "pip", "list"}}));
    EXPECT_EQ(infer_direct_program_and_args("python", {" script.py "}),
              (DirectInvocation{"python", {" script.py "}}));
    EXPECT_EQ(infer_direct_program_and_args(" git ", {"log --oneline"}),
              (DirectInvocation{" git ", {"log --oneline"}}));
    EXPECT_EQ(infer_direct_program_and_args(std::nullopt, {"python -m pip list", "-v"}),
              (DirectInvocation{"python", {"-m", "pip", "list", "-v"}}));
    EXPECT_EQ(infer_direct_program_and_args(std::nullopt, {"ls -la"}),
              (DirectInvocation{"ls -la", {}}));
    const std::string missing =
        "run_process with mode=direct requires a 'program' parameter. Example: program='git', "
        "args=['status']. DO NOT include the program name in the args array.";
    EXPECT_EQ(infer_direct_program_and_args(std::nullopt, Args{}), std::unexpected(missing));
    EXPECT_FALSE(infer_direct_program_and_args("pip", {"install 'x"}).has_value());
}

}  // namespace
}  // namespace tools::policy
