/*
 * Recognises when a process call runs Python, pip or uv's Python paths, and rewrites direct calls
 * to go through uv or a plain python invocation. detect_python_command_intent reads either a
 * direct program with its argv or one terminal command line, and yields a PythonCommandIntent:
 * interpreter arguments, or uv arguments starting with "pip". terminal_command_runs_python instead
 * tokenises a shell line into simple commands and checks each one's program word, then falls back
 * to the same recognition. Terminal parsing refuses lines holding shell metacharacters rather than
 * splitting them, so nullopt means "not recognised" as well as "not Python". The rewrite helpers
 * take and return DirectInvocation values, returning the input unchanged when no rule matches.
 */
#include "tools/run_process/python_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "platform/ascii.h"
#include "platform/unicode.h"

namespace tools::run_process {
namespace {

using Words = std::vector<std::string>;
using Kind = PythonCommandIntent::Kind;

// Shell metacharacters, with and without the two quotes.
constexpr std::string_view kMeta = "\n\"$&';<>\\`|";
// This set is for uv run lines. plain_uv_run handles double quotes itself and rejects any single
// quote before using it.
constexpr std::string_view kMetaWithoutQuotes = "\n$&;<>\\`|";

bool holds_any(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> names) {
    return std::ranges::find(names, text) != names.end();
}

// The index of the first word from `at` on that is not an option: "--" is skipped
// and ends the options, an option of `valued` is skipped with its value, any
// other word beginning with "-" alone.
std::size_t skip_options(const std::vector<std::string>& words, std::size_t at,
                         std::initializer_list<std::string_view> valued) {
    while (at < words.size()) {
        const std::string& word = words[at];
        if (word == "--") return at + 1;
        if (is_one_of(word, valued)) {
            // A valued option at the end moves `at` past the size. Callers treat at >=
            // words.size() as "no target".
            at += 2;
        } else if (word.starts_with("-")) {
            ++at;
        } else {
            break;
        }
    }
    return at;
}

// The match is exact and case-sensitive. "Python", "python.exe" or "/usr/bin/python" do not count
// here.
bool is_python_name(std::string_view name) { return is_one_of(name, {"python", "python3", "py"}); }

// `text` split on White_Space, empty pieces dropped.
Words words_of(std::string_view text) {
    Words words;
    std::string word;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = platform::decode_char(text, pos);
        if (platform::is_white_space(decoded.value)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Returns an empty list when `from` is at or past the end, so callers may pass at + 1 without a
// bounds check.
Words tail_of(const Words& words, std::size_t from) {
    if (from >= words.size()) return {};
    return Words(words.begin() + static_cast<std::ptrdiff_t>(from), words.end());
}

Words prefixed(std::string first, const Words& rest) {
    Words words{std::move(first)};
    words.insert(words.end(), rest.begin(), rest.end());
    return words;
}

// Words are joined with single spaces, so the original spacing between them is lost.
std::string joined(const Words& words, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (i > from) text += ' ';
        text += words[i];
    }
    return text;
}

PythonCommandIntent interpreter(Words args) { return {Kind::Interpreter, std::move(args)}; }
PythonCommandIntent pip_like(Words args) { return {Kind::PipLike, std::move(args)}; }

// Requiring two characters keeps a lone quote from counting as both the opening and the closing
// one.
bool quoted_by_same_quote(std::string_view text) {
    return text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
           text.back() == text.front();
}

// The rules apply in order. A python name gives nothing, "pip ...", "-m pip ..." or else code
// arguments. pip and pip3 get "pip" prefixed. For uv, "pip ..." is kept as it is, "-c ..." is read
// as code, "run ..." goes to parse_uv_run_managed_target, and a leading python name is dropped.
// Example: program "python" with args ["-m","pip","install","x"] gives PipLike
// ["pip","install","x"].
std::optional<PythonCommandIntent> direct_intent(const std::string& program, const Words& args,
                                                 CodeArgs code_args) {
    const auto code = [code_args](const Words& words) {
        return code_args == CodeArgs::Verbatim ? words : canonicalize_python_cli_args(words);
    };
    if (is_python_name(program)) {
        if (args.empty()) return interpreter({});
        if (args[0] == "pip") return pip_like(prefixed("pip", tail_of(args, 1)));
        if (args[0] == "-m" && args.size() > 1 && args[1] == "pip")
            return pip_like(prefixed("pip", tail_of(args, 2)));
        return interpreter(code(args));
    }
    if (program == "pip" || program == "pip3") return pip_like(prefixed("pip", args));
    if (program != "uv" || args.empty()) return std::nullopt;
    if (args[0] == "pip") return pip_like(args);
    // The "-c" stays first in the interpreter arguments.
    if (args[0] == "-c") return interpreter(code(args));
    if (auto target = parse_uv_run_managed_target(prefixed("uv", args)))
        return interpreter(std::move(*target));
    // For example, "uv python3 x.py" gives Interpreter ["x.py"].
    if (is_python_name(args[0])) return interpreter(code(tail_of(args, 1)));
    return std::nullopt;
}

// What follows "python"/"py" in a terminal command.
std::optional<PythonCommandIntent> interpreter_rule(std::string_view rest) {
    rest = platform::trim_white_space(rest);
    if (rest.empty()) return interpreter({});
    if (rest == "-V" || rest == "--version") return interpreter({std::string(rest)});
    // Code after -c is accepted only as one text with the same quote at both ends; those two
    // quotes are removed and the inner text is passed as is. Example: -c 'print(1)' gives
    // ["-c","print(1)"], while an unquoted -c print(1) gives nullopt.
    if (rest.starts_with("-c ")) {
        const std::string_view code = platform::trim_white_space(rest.substr(3));
        if (!quoted_by_same_quote(code)) return std::nullopt;
        return interpreter({"-c", std::string(code.substr(1, code.size() - 2))});
    }
    if (rest.starts_with("-m pip")) {
        const std::string_view pip_rest = platform::trim_white_space(rest.substr(6));
        if (holds_any(pip_rest, kMeta)) return std::nullopt;
        return pip_like(prefixed("pip", words_of(pip_rest)));
    }
    // Any other text is accepted only without metacharacters, because words_of splits on white
    // space and ignores shell syntax.
    if (holds_any(rest, kMeta)) return std::nullopt;
    Words words = words_of(rest);
    if (!words.empty() && words[0] == "pip") return pip_like(std::move(words));
    return interpreter(std::move(words));
}

// Whether a "uv run" command line is plain enough to read as one.
bool plain_uv_run(std::string_view command) {
    // A line is accepted either with no quotes at all or with exactly one double-quoted -c text at
    // its end. In the second case metacharacters are checked only before " -c \"", so the code
    // itself may hold them.
    if (command.contains('\'')) return false;
    const auto quotes = std::ranges::count(command, '"');
    if (quotes == 2) {
        const auto code = command.find(" -c \"");
        return code != std::string_view::npos && command.ends_with('"') &&
               !holds_any(command.substr(0, code), kMetaWithoutQuotes);
    }
    return quotes == 0 && !holds_any(command, kMetaWithoutQuotes);
}

std::optional<PythonCommandIntent> uv_run_intent(std::string_view command) {
    if (auto target = parse_uv_run_managed_target(words_of(command)))
        return interpreter(std::move(*target));
    return std::nullopt;
}

std::optional<PythonCommandIntent> terminal_intent(std::string_view text) {
    // Only the first matching .venv activation prefix is removed; the command after it is what
    // gets read.
    std::string_view command = platform::trim_white_space(text);
    for (const std::string_view prefix :
         {"source .venv/bin/activate && ", ". .venv/bin/activate && ",
          "source .venv/bin/activate;", ". .venv/bin/activate;"}) {
        if (command.starts_with(prefix)) {
            command = platform::trim_white_space(command.substr(prefix.size()));
            break;
        }
    }
    // A uv run line that is not plain is refused at once instead of reaching the later rules.
    if (command.starts_with("uv run")) {
        if (!plain_uv_run(command)) return std::nullopt;
        return uv_run_intent(command);
    }
    const auto pip_words = [](std::string_view rest) -> std::optional<PythonCommandIntent> {
        if (holds_any(rest, kMeta)) return std::nullopt;
        return pip_like(prefixed("pip", words_of(rest)));
    };
    if (command.starts_with("pip ")) return pip_words(command.substr(4));
    if (command == "pip") return pip_like({"pip"});
    if (command.starts_with("python")) return interpreter_rule(command.substr(6));
    // "py" is tested after "python", so text starting with "python" never reaches this branch.
    if (command.starts_with("py")) return interpreter_rule(command.substr(2));
    if (command.starts_with("uv pip ")) return pip_words(command.substr(7));
    // This catches lines whose words are "uv run ..." but which failed the text test above, such
    // as "uv" and "run" separated by a tab. Other lines give nullopt.
    return uv_run_intent(command);
}

// A shell-style NAME=value word: the name starts with an ASCII letter or underscore and holds only
// letters, digits and underscores. "A1=x" counts, while "1A=x" and "=x" do not.
bool is_environment_assignment(std::string_view word) {
    const auto equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    const std::string_view name = word.substr(0, equals);
    const auto is_letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!is_letter(name.front())) return false;
    return std::ranges::all_of(name, [&](char c) { return is_letter(c) || (c >= '0' && c <= '9'); });
}

// Takes the text after the last '/' or '\' and lower-cases it in ASCII, so "/usr/bin/Python3"
// compares as "python3".
std::string program_word(std::string_view word) {
    const auto separator = word.find_last_of("/\\");
    return platform::ascii_lowercase(
        separator == std::string_view::npos ? word : word.substr(separator + 1));
}

// Whether the word after uv's global options names a Python subcommand.
bool uv_invokes_python(const Words& words, std::size_t at) {
    // Any other flag before the subcommand is skipped alone, without a value.
    at = skip_options(words, at, {"--python", "--project", "--directory", "--config-file"});
    if (at >= words.size()) return false;
    const std::string& word = words[at];
    return is_one_of(word, {"-c", "py", "pip", "run", "python", "python3"}) ||
           (word.size() >= 3 && word.ends_with(".py"));
}

}  // namespace

std::optional<PythonCommandIntent> detect_python_command_intent(
    bool terminal, const std::optional<std::string>& program, const std::vector<std::string>& args,
    CodeArgs code_args) {
    if (terminal) {
        // Terminal mode reads only args[0] as the command line; an empty list is never Python.
        if (args.empty()) return std::nullopt;
        return terminal_intent(args[0]);
    }
    if (!program) return std::nullopt;
    return direct_intent(*program, args, code_args);
}

// Example: ["-c","print(","1)"] gives ["-c","print( 1)"], and ["-c","'x'"] gives ["-c","x"]. A
// lone ["-c"] becomes ["-c",""].
std::vector<std::string> canonicalize_python_cli_args(const std::vector<std::string>& words) {
    if (words.empty() || words[0] != "-c") return words;
    const std::string code = joined(words, 1);
    std::string_view trimmed = platform::trim_white_space(code);
    if (quoted_by_same_quote(trimmed)) trimmed = trimmed.substr(1, trimmed.size() - 2);
    return {"-c", std::string(trimmed)};
}

std::optional<std::vector<std::string>> parse_uv_run_managed_target(
    const std::vector<std::string>& words) {
    // At least "uv run X" is needed. A python-name target returns its following arguments
    // canonicalised, and a .py target returns the script followed by its arguments. Example: "uv
    // run --with numpy python -c x" gives ["-c","x"].
    if (words.size() < 3 || words[0] != "uv" || words[1] != "run") return std::nullopt;
    const std::size_t at = skip_options(words, 2, {"--with", "--from", "--python", "--project"});
    if (at >= words.size()) return std::nullopt;
    const std::string& target = words[at];
    if (is_python_name(target)) return canonicalize_python_cli_args(tail_of(words, at + 1));
    if (target.size() >= 3 && target.ends_with(".py")) return tail_of(words, at);
    return std::nullopt;
}

bool terminal_simple_command_invokes_python(const std::vector<std::string>& words) {
    std::size_t at = 0;
    while (true) {
        while (at < words.size() && is_environment_assignment(words[at])) ++at;
        if (at >= words.size()) return false;
        const std::string program = program_word(words[at]);
        if (is_one_of(program, {"env", "time", "sudo", "nohup", "command", "arch"})) {
            ++at;
            while (at < words.size() &&
                   (words[at].starts_with("-") || is_environment_assignment(words[at]))) {
                ++at;
            }
            continue;
        }
        if (is_one_of(program, {"py", "pip", "pip3", "python", "python3", "py.exe", "pip.exe",
                                "pip3.exe", "python.exe", "python3.exe"})) {
            return true;
        }
        if (program == "uv") return uv_invokes_python(words, at + 1);
        return false;
    }
}

// A single pass with one open-quote state. Inside quotes every character, spaces and operators
// included, is literal until the same quote closes; backslash has no special meaning. An unclosed
// quote runs to the end of the line. An empty quoted text adds no word, because empty words are
// dropped.
std::vector<TerminalCommandToken> tokenize_terminal_command(std::string_view command) {
    std::vector<TerminalCommandToken> tokens;
    std::string word;
    std::optional<char> quote;
    const auto end_word = [&] {
        if (!word.empty()) tokens.push_back({std::move(word)});
        word.clear();
    };
    for (std::size_t at = 0; at < command.size(); ++at) {
        const char c = command[at];
        if (quote) {
            if (c == *quote) {
                quote.reset();
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            end_word();
        } else if (c == '\n' || c == '(' || c == ')' || c == ';') {
            end_word();
            tokens.push_back({std::nullopt});
        } else if (c == '&' || c == '|') {
            end_word();
            tokens.push_back({std::nullopt});
            // "&&" and "||" give one operator token, as do "&" and "|". "|&" gives two.
            if (at + 1 < command.size() && command[at + 1] == c) ++at;
        } else {
            word += c;
        }
    }
    end_word();
    return tokens;
}

// Words collect until an operator, and then that simple command is tested; the last command after
// the loop is tested too. Only if none matches does the whole line go through terminal
// recognition, which also strips activation prefixes.
bool terminal_command_runs_python(std::string_view command) {
    Words simple;
    for (auto& token : tokenize_terminal_command(command)) {
        if (token.word) {
            simple.push_back(std::move(*token.word));
            continue;
        }
        if (terminal_simple_command_invokes_python(simple)) return true;
        simple.clear();
    }
    if (terminal_simple_command_invokes_python(simple)) return true;
    return detect_python_command_intent(true, std::nullopt, {std::string(command)}).has_value();
}

// Both "--project DIR" and "--project=DIR" are read, taking the first one found before any "--". A
// trailing "--project" with no value gives false.
bool is_uv_run_with_skill_project(const std::filesystem::path& cwd, std::string_view program,
                                  const std::vector<std::string>& args) {
    if (normalize_program_name(program) != "uv" || args.size() < 2 || args[0] != "run")
        return false;
    std::optional<std::string> project;
    for (std::size_t at = 1; at < args.size() && !project; ++at) {
        if (args[at] == "--") return false;
        if (args[at].starts_with("--project=")) {
            project = args[at].substr(10);
        } else if (args[at] == "--project") {
            if (at + 1 >= args.size()) return false;
            project = args[at + 1];
        }
    }
    if (!project) return false;
    const std::filesystem::path directory = cwd / *project;  // an absolute one replaces cwd
    const auto regular = [](const std::filesystem::path& path) {
        // stat follows symbolic links, and both files must be regular files for the test to pass.
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    };
    return regular(directory / "SKILL.md") && regular(directory / "pyproject.toml");
}

DirectInvocation rewrite_direct_pip_like_command(DirectInvocation command) {
    const auto name = normalize_program_name(command.program);
    const Words& args = command.args;
    if (name == "pip") return {"uv", prefixed("pip", args)};
    // An absent normalised name, a program that is not a python name, or an empty argument list
    // leaves the command unchanged. Example: python -m pip install x becomes uv pip install x.
    if (!name || !is_python_name(*name) || args.empty()) return command;
    if (args[0] == "-m" && args.size() > 1 && args[1] == "pip")
        return {"uv", prefixed("pip", tail_of(args, 2))};
    if (args[0] == "pip") return {"uv", prefixed("pip", tail_of(args, 1))};
    return command;
}

DirectInvocation rewrite_direct_uv_run_python_command(DirectInvocation command) {
    if (normalize_program_name(command.program) != "uv") return command;
    const Words words = prefixed("uv", command.args);
    if (words.size() < 3 || words[1] != "run") return command;
    // No option takes a value here, so every dash word after "run" is skipped alone.
    const std::size_t at = skip_options(words, 2, {});
    if (at >= words.size() || !is_one_of(words[at], {"py", "python3", "python"})) return command;
    // With -c, the rest is joined into one code text, trimmed and stripped of one pair of matching
    // quotes. Example: args ["run","python","-c","print(1)"] give python ["-c","print(1)"].
    if (at + 1 < words.size() && words[at + 1] == "-c") {
        const std::string code = joined(words, at + 2);
        return {"python", {"-c", trim_matching_quotes(platform::trim_white_space(code))}};
    }
    return {"python", tail_of(words, at + 1)};
}

std::vector<std::string> normalized_run_process_args(std::string_view program,
                                                     const std::vector<std::string>& args) {
    // args[0] is dropped only when it names the same program after normalisation, and the program
    // is uv or a python name or args[1] is an option. Example: git with ["git","status"] stays
    // unchanged, while git with ["git","-C","x"] loses the first "git". Fewer than two args are
    // never changed.
    if (args.size() < 2) return args;
    const auto name = normalize_program_name(program);
    if (!name || name != normalize_program_name(args[0])) return args;
    if (is_one_of(*name, {"uv", "py", "python", "python3"}) || args[1].starts_with("-"))
        return tail_of(args, 1);
    return args;
}

std::string trim_matching_quotes(std::string_view text) {
    if (quoted_by_same_quote(text)) return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

}  // namespace tools::run_process
