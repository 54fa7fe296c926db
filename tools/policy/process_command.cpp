/*
 * Turns a direct-mode process call into a program and an argument list.
 * infer_direct_program_and_args is the entry point. It normalises the program name through
 * program_name_base, file_name_part and strip_program_suffix to decide whether the program is
 * Python-like, and only then splits a one-argument command line with parse_python_compat_words.
 * Failures come back as error texts inside std::expected.
 */
#include "tools/policy/process_command.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/unicode.h"

namespace tools::run_process {
namespace {

constexpr std::string_view unmatched_quotes_error =
    "run_process python compatibility parsing found unmatched quotes. Pass each argument as "
    "a separate args item.";

// Names are compared after normalisation, so "C:\Tools\Python3.exe" counts; a blank program
// normalises to none and never counts.
bool is_python_like(const std::optional<std::string>& name) {
    return name == "uv" || name == "pip" || name == "python" || name == "python3";
}

// The file-name part of `text` read as a path: trailing "/" and "/." ignored;
// none for "." and "..", the root or the empty text.
std::optional<std::string_view> file_name_part(std::string_view text) {
    // The loop repeats until neither a trailing slash nor a trailing "/." is left: "a/b/./"
    // becomes "a/b/.", then "a/b/", then "a/b", which gives "b".
    for (;;) {
        while (!text.empty() && text.back() == '/') text.remove_suffix(1);
        if (text.size() >= 2 && text.ends_with("/.")) {
            text.remove_suffix(1);
            continue;
        }
        break;
    }
    const auto slash = text.rfind('/');
    const auto name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    // "/" strips to the empty text and gives none.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// The first White_Space-separated word of `text`, or none when it is blank.
std::optional<std::string_view> first_word(std::string_view text) {
    text = platform::trim_white_space_start(text);
    std::size_t end = 0;
    while (end < text.size()) {
        // Whole characters are decoded, so multi-byte white space also ends the word.
        const auto decoded = platform::decode_char(text, end);
        if (platform::is_white_space(decoded.value)) break;
        end += decoded.length;
    }
    if (end == 0) return std::nullopt;
    return text.substr(0, end);
}

}  // namespace

std::optional<std::string> program_name_base(std::string_view program) {
    const std::string_view trimmed = platform::trim_white_space(program);
    if (trimmed.empty()) return std::nullopt;
    const auto separator = trimmed.find_last_of("/\\");
    std::string_view name =
        separator == std::string_view::npos ? trimmed : trimmed.substr(separator + 1);
    // A text ending in a separator, such as "bin/", keeps all of it; normalize_program_name then
    // reduces it to "bin".
    if (name.empty()) name = trimmed;
    return platform::ascii_lowercase(name);
}

std::string strip_program_suffix(std::string name,
                                 std::initializer_list<std::string_view> suffixes) {
    for (const auto suffix : suffixes) {
        if (name.ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
            // Only one suffix is removed: "a.exe.cmd" loses ".cmd" and keeps "a.exe".
            break;
        }
    }
    return name;
}

std::optional<std::string> normalize_program_name(std::string_view program) {
    const auto base = program_name_base(program);
    if (!base) return std::nullopt;
    // A base with no usable file name, such as "..", is kept as it is.
    return strip_program_suffix(std::string(file_name_part(*base).value_or(*base)),
                                {".exe", ".cmd", ".bat", ".ps1"});
}

std::expected<std::vector<std::string>, std::string> parse_python_compat_words(
    std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_single = false;
    bool in_double = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto decoded = platform::decode_char(text, pos);
        const std::string_view character = text.substr(pos, decoded.length);
        pos += decoded.length;
        // The quotes themselves are dropped, and a quote of the other kind inside them is literal.
        // Quoted parts join their neighbours, so a"b c" gives the one word "ab c".
        if (character == "'" && !in_double) {
            in_single = !in_single;
        } else if (character == "\"" && !in_single) {
            in_double = !in_double;
        } else if (character == "\\" && !in_single) {
            // A backslash at the very end stays a backslash.
            if (pos == text.size()) {
                word += '\\';
            } else {
                const auto next = platform::decode_char(text, pos);
                word += text.substr(pos, next.length);
                pos += next.length;
            }
        } else if (!in_single && !in_double && platform::is_white_space(decoded.value)) {
            // Runs of white space leave no word behind, and neither does a quoted empty string
            // such as ''.
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += character;
        }
    }
    // This is checked before the last word is kept, so an open quote discards everything parsed so
    // far.
    if (in_single || in_double) return std::unexpected(std::string(unmatched_quotes_error));
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::expected<DirectInvocation, std::string> infer_direct_program_and_args(
    const std::optional<std::string>& program, const std::vector<std::string>& args) {
    if (program) {
        if (args.size() == 1 && is_python_like(normalize_program_name(*program))) {
            const std::string_view trimmed = platform::trim_white_space(args[0]);
            // Only an ASCII space triggers the split, although the split itself separates on any
            // Unicode white space. Program "python" with args ["-m pip install x"] gives args
            // ["-m", "pip", "install", "x"], and the program is kept as given.
            if (trimmed.find(' ') != std::string_view::npos) {
                auto words = parse_python_compat_words(trimmed);
                if (!words) return std::unexpected(std::move(words.error()));
                return DirectInvocation{*program, std::move(*words)};
            }
        }
        return DirectInvocation{*program, args};
    }
    if (args.empty()) return std::unexpected(std::string(kMissingProgramError));
    // Without a program, args ["python -c 'print(1)'", "x"] split to program "python" and args
    // ["-c", "print(1)", "x"]; the arguments after the first are appended unchanged.
    const std::string& first = args[0];
    // When no split happens, the whole first argument is the program, spaces and all: ["git
    // status"] gives program "git status" and no arguments.
    std::vector<std::string> words{first};
    const auto word = first_word(first);
    if (first.find(' ') != std::string::npos && word &&
        is_python_like(normalize_program_name(*word))) {
        auto parsed = parse_python_compat_words(first);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        // This keeps words[0] below from reading an empty vector.
        if (parsed->empty()) return std::unexpected(std::string(kMissingProgramError));
        words = std::move(*parsed);
    }
    DirectInvocation invocation{std::move(words[0]), {}};
    invocation.args.assign(std::make_move_iterator(words.begin() + 1),
                           std::make_move_iterator(words.end()));
    invocation.args.insert(invocation.args.end(), args.begin() + 1, args.end());
    return invocation;
}

}  // namespace tools::run_process
