/*
 * Maps direct-mode node, npm and pnpm invocations onto equivalent bun argument lists and records a
 * note describing the swap. `bun_args` chooses the form by the name `normalize_program_name`
 * gives, and `install_args` filters the install flags. The public `rewrite_direct_command_to_bun`
 * adds the bun path, preferring the bundled one, and the note from `build_bun_normalization_note`.
 * `prepend_run_process_note` later puts that note in front of the tool's text output.
 */
#include "tools/run_process/bun_rewrite.h"

#include <fmt/format.h>

#include "tools/policy/process_command.h"

namespace tools::run_process {
namespace {

using Words = std::vector<std::string>;

// "bun add [-d] PACKAGES" for an install with only development flags and names.
std::optional<Words> install_args(const Words& args) {
    bool development = false;
    Words packages;
    // The loop starts at 1 because args[0] is the "install" or "add" verb itself; for example
    // ["install","-D","lodash"] gives ["add","-d","lodash"].
    for (std::size_t at = 1; at < args.size(); ++at) {
        const std::string& word = args[at];
        if (word == "-D" || word == "-d" || word == "--dev" || word == "--save-dev") {
            development = true;
        } else if (word.starts_with("-")) {
            return std::nullopt;
        } else {
            packages.push_back(word);
        }
    }
    // A bare "npm install" with no names is not rewritten.
    if (packages.empty()) return std::nullopt;
    Words rewritten{"add"};
    if (development) rewritten.push_back("-d");
    rewritten.insert(rewritten.end(), packages.begin(), packages.end());
    return rewritten;
}

std::optional<Words> bun_args(const std::string& name, const Words& args) {
    if (name == "node") {
        // node with no arguments, or starting with an option as in "node -e ...", is left alone;
        // "node app.js x" gives ["run","app.js","x"].
        if (args.empty() || args[0].starts_with("-")) return std::nullopt;
        Words rewritten{"run"};
        rewritten.insert(rewritten.end(), args.begin(), args.end());
        return rewritten;
    }
    if ((name != "npm" && name != "pnpm") || args.empty()) return std::nullopt;
    if (args[0] == "run") {
        // The second word must be a script name, not a flag; the npm verb is dropped and bun's own
        // "run" takes its place.
        if (args.size() < 2 || args[1].starts_with("-")) return std::nullopt;
        Words rewritten{"run"};
        rewritten.insert(rewritten.end(), args.begin() + 1, args.end());
        return rewritten;
    }
    if (args[0] == "install" || args[0] == "add") return install_args(args);
    return std::nullopt;
}

std::string command_text(std::string_view program, const Words& args) {
    return fmt::format("{} {}", program, fmt::join(args, " "));
}

}  // namespace

std::optional<BunCommandRewrite> rewrite_direct_command_to_bun(std::string_view program,
                                                               const std::vector<std::string>& args) {
    // The name is checked first, so an unrelated program never triggers runtime detection.
    if (!normalize_program_name(program)) return std::nullopt;
    return rewrite_direct_command_to_bun(
        program, args,
        runtime_detection::DetectedRuntimes::detect(runtime_detection::infer_bin_dir()));
}

std::optional<BunCommandRewrite> rewrite_direct_command_to_bun(
    std::string_view program, const std::vector<std::string>& args,
    const runtime_detection::DetectedRuntimes& runtimes) {
    const auto name = normalize_program_name(program);
    if (!name) return std::nullopt;
    const auto& bun = runtimes.bundled_bun ? runtimes.bundled_bun : runtimes.bun;
    if (!bun) return std::nullopt;
    auto rewritten = bun_args(*name, args);
    if (!rewritten) return std::nullopt;
    // The note quotes the original program and arguments unchanged beside the rewritten bun words,
    // e.g. `npm install -D x` next to `bun add -d x`.
    std::string note = build_bun_normalization_note(program, args, *rewritten);
    return BunCommandRewrite{bun->path, std::move(*rewritten), std::move(note)};
}

std::string build_bun_normalization_note(std::string_view program,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& rewritten) {
    return fmt::format("Kestrune normalized `{}` to `{}`.", command_text(program, args),
                       command_text("bun", rewritten));
}

ToolResult prepend_run_process_note(ToolResult result, std::string_view note) {
    // Only the first text item gets the note; later text items and non-text items are left
    // untouched.
    for (auto& content : result.content) {
        if (auto* text = std::get_if<ToolContent::Text>(&content.item)) {
            text->text = fmt::format("{}\n\n{}", note, text->text);
            return result;
        }
    }
    result.content.insert(result.content.begin(), ToolContent::text(std::string(note)));
    return result;
}

}  // namespace tools::run_process
