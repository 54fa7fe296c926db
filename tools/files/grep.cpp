/*
 * Runs a content search as a child process (ripgrep or grep) and turns its standard output into
 * the tool's reply. `execute` reads the parameters, splits the search path into a directory to run
 * in and one target, picks the program, builds its argument list, then streams each
 * standard-output chunk into a `SearchOutputShaper` while the process runs. The shaper cuts the
 * bytes into lines, keeps the first 100 clipped lines and counts the rest, so that `finish` can
 * add notices about what was left out. `shaped_result` then chooses between the shaped text, the
 * process's error output and a "No matches found." reply.
 */
#include "tools/files/grep.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/unicode.h"
#include "tools/files/text_file.h"
#include "tools/framework/tool_params.h"
#include "tools/truncate.h"

namespace tools {
namespace {

// The deadline given to the process wait; the "30s" in the timeout message must be changed along
// with it.
constexpr auto kTimeLimit = std::chrono::seconds(30);
// Lines the shaper keeps and passes to `truncate_head`; the "100" strings in the argument builders
// and the description are separate literals.
constexpr std::size_t kMaxLines = 100;
// Byte cap on the shaped text, also named in its notice.
constexpr std::size_t kOutputBytes = 16384;
// 1 MiB, passed as the wait's output limit.
constexpr std::size_t kStderrBytes = std::size_t{1} << 20;

// False both when `file_info` fails (for example, a missing path) and when the path is a directory
// or any other non-regular kind.
bool names_regular_file(const std::filesystem::path& path) {
    const auto info = file_info(path);
    return info && info->kind == FileKind::regular;
}

// The directory the search runs in and the one path it is given.
struct SearchPlace {
    // The working directory of the search process.
    std::filesystem::path directory;
    // The path handed to the program, relative to `directory`; "." makes the argument builders
    // treat the search as a whole-directory search.
    std::string target;
};

// A path that is not a regular file, including one that does not exist, becomes the working
// directory with target "."; a regular file is split so the program runs in its parent and
// searches only its name. Example: "/repo/src/main.cpp" gives directory "/repo/src" and target
// "main.cpp".
SearchPlace search_place(const std::filesystem::path& search_path) {
    if (!names_regular_file(search_path)) return {search_path, "."};
    const auto parent = search_path.parent_path();
    const auto name = search_path.filename();
    return {parent.empty() ? search_path : parent,
            name.empty() ? "." : platform::decode_utf8_lossy(name.string())};
}

struct SearchProgram {
    // A full path for an "rg" beside the executable, otherwise the bare name "rg" or "grep".
    std::string program;
    // Selects which argument builder is used.
    bool ripgrep;
};

// Order of the checks: exit code 1 with only white space means no match; any shaped text is then
// returned even if the exit was not clean; with no text, error output becomes an error; otherwise,
// for example an exit of 0 with empty output, the reply is "No matches found."
ToolResult shaped_result(const platform::ProcessResult& finished,
                         grep::SearchOutputShaper& shaper) {
    // Finished first: the output's last line may lack its line feed.
    std::string text = shaper.finish();
    // False when the result holds no status, so such a run never counts as a clean "no match".
    const bool no_match_exit = finished.status && finished.status->exit_code == 1;
    if (no_match_exit && shaper.blank()) return ToolResult::text("No matches found.");
    if (!text.empty()) return ToolResult::text(std::move(text));
    // Error output is reported only when standard output shaped to nothing.
    if (!finished.stderr_output.bytes.empty()) {
        return ToolResult::error(
            fmt::format("Error: {}", platform::decode_utf8_lossy(finished.stderr_output.bytes)));
    }
    return ToolResult::text("No matches found.");
}

}  // namespace

GrepTool::GrepTool(std::filesystem::path base_directory,
                   std::optional<std::filesystem::path> executable_directory,
                   grep::ProgramProbe probe)
    : base_directory_(std::move(base_directory)),
      executable_directory_(std::move(executable_directory)),
      probe_(std::move(probe)) {}

std::string GrepTool::description() const {
    return "Search file contents using regex patterns (powered by ripgrep if available, falling "
           "back to grep). "
           "Returns up to 100 matching lines with file paths and line numbers.";
}

nlohmann::json GrepTool::parameters() const {
    return {
        {"type", "object"},
        {"required", {"pattern"}},
        {"properties",
         {
             {"pattern", {{"type", "string"}, {"description", "Regex pattern to search for"}}},
             {"path",
              {{"type", "string"},
               {"description", "File or directory to search in (default: working directory)"}}},
             {"include",
              {{"type", "string"},
               {"description", "Glob pattern to filter files (e.g. \"*.ts\")"}}},
             {"ignore_case",
              {{"type", "boolean"}, {"description", "Case insensitive search (default: false)"}}},
         }},
    };
}

ToolResult GrepTool::execute(nlohmann::json input, const platform::CancellationToken* cancel,
                             const ProgressCallback&) const {
    // Only "pattern" is required; without it no process is started.
    const std::string* pattern = string_param(input, "pattern");
    if (pattern == nullptr) return ToolResult::error("Missing required parameter: pattern");
    const auto place = search_place(directory_param(input, "path", base_directory_));
    std::optional<std::string> include;
    if (const std::string* text = string_param(input, "include")) include = *text;
    // Defaults to a case-sensitive search when absent.
    const bool ignore_case = bool_param(input, "ignore_case").value_or(false);

    // Chosen anew on every call: a local ripgrep, else one on the search path, else grep.
    SearchProgram choice{"grep", false};
    // The candidate beside the executable must pass `names_regular_file`, so a directory named
    // "rg" there is skipped and the probe is consulted instead.
    if (executable_directory_ && names_regular_file(*executable_directory_ / "rg")) {
        choice = {(*executable_directory_ / "rg").string(), true};
    } else if (probe_("rg")) {
        choice = {"rg", true};
    }

    platform::ProcessCommand command;
    command.program = choice.program;
    // The two programs spell the include and exclude filters differently, so each has its own
    // builder.
    command.args = choice.ripgrep
                       ? grep::build_rg_args(*pattern, place.target, include, ignore_case)
                       : grep::build_grep_args(*pattern, place.target, include, ignore_case);
    // The target is relative, so it resolves against this directory.
    command.working_directory = place.directory;

    grep::SearchOutputShaper shaper;
    platform::ProcessWait wait;
    wait.deadline = platform::ProcessWait::Clock::now() + kTimeLimit;
    wait.cancel = cancel;
    wait.on_stop = platform::StopAction::Detach;
    wait.output_limit = kStderrBytes;
    // Only standard output is shaped; error output is read afterwards from the result's
    // `stderr_output`.
    wait.on_output = [&shaper](platform::OutputStream stream, std::string_view chunk) {
        if (stream == platform::OutputStream::Stdout) shaper.feed(chunk);
    };
    const auto finished = platform::run_process(command, wait);
    // A failure to run, a timeout and a cancellation each return before shaping, so partial output
    // is dropped in those cases.
    if (!finished) return ToolResult::error(fmt::format("Error: {}", finished.error().message));
    if (finished->end == platform::RunEnd::TimedOut)
        return ToolResult::error("Search timed out after 30s");
    if (finished->end == platform::RunEnd::Cancelled) return ToolResult::error("Search cancelled");
    return shaped_result(*finished, shaper);
}

namespace grep {

// Runs "which" with both outputs discarded and a default wait; true only when it ran and exited
// successfully, so a launch failure or a missing status reads as "not found".
bool command_exists(std::string_view program) {
    platform::ProcessCommand command;
    command.program = "which";
    command.args = {std::string(program)};
    command.capture_stdout = false;
    command.capture_stderr = false;
    const auto finished = platform::run_process(command, platform::ProcessWait{});
    return finished && finished->status && finished->status->success();
}

std::optional<std::filesystem::path> infer_bin_dir() {
    std::array<char, 4096> buffer{};
    // One byte is held back from `readlink`, which writes no terminating NUL; the string is built
    // from `length` instead.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // A negative result is an error and zero is an empty target; neither gives a directory.
    if (length <= 0) return std::nullopt;
    const auto parent =
        std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)))
            .parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
}

std::vector<std::string> build_rg_args(std::string_view pattern, std::string_view target,
                                       const std::optional<std::string>& include,
                                       bool ignore_case) {
    std::vector<std::string> args{
        "-n",   "--no-heading",         "--color", "never", "--max-count", "100", "--max-columns",
        "1000", "--max-columns-preview"};
    if (ignore_case) args.emplace_back("-i");
    if (target == ".")
        args.insert(args.end(), {"--glob", "!node_modules/**", "--glob", "!**/*.map"});
    // The include glob is added whatever the target, after the exclusions.
    if (include) args.insert(args.end(), {"--glob", *include});
    args.insert(args.end(), {"-e", std::string(pattern), "--", std::string(target)});
    return args;
}

// Recursion (-r), the node_modules and .map exclusions and --include are used only when the target
// is "."; for a single-file target the include filter is dropped. -I skips binary files.
std::vector<std::string> build_grep_args(std::string_view pattern, std::string_view target,
                                         const std::optional<std::string>& include,
                                         bool ignore_case) {
    const bool directory = target == ".";
    std::vector<std::string> args{directory ? "-rn" : "-n", "--color=never", "-I", "-m", "100"};
    if (ignore_case) args.emplace_back("-i");
    if (directory) {
        args.insert(args.end(), {"--exclude-dir", "node_modules", "--exclude", "*.map"});
        if (include) args.insert(args.end(), {"--include", *include});
    }
    args.insert(args.end(), {"-e", std::string(pattern), "--", std::string(target)});
    return args;
}

// Bytes before a line feed complete the pending partial line; bytes after the last line feed wait
// in `partial_`. Example: chunks "a:1:x\nb:" then "2:y\n" add "a:1:x", hold "b:", then add
// "b:2:y". With nothing pending, the line is passed as a view without copying.
void SearchOutputShaper::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(bytes);
            return;
        }
        if (partial_.empty()) {
            add_line(bytes.substr(0, end));
        } else {
            partial_.append(bytes.substr(0, end));
            add_line(partial_);
            partial_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
}

void SearchOutputShaper::add_line(std::string_view raw) {
    // Empty lines are neither counted nor kept, so "\n\n" adds nothing.
    if (raw.empty()) return;
    ++total_;
    // Past the kept lines only the clipped count can still change, and a line of
    // at most 1000 bytes has at most 1000 characters: nothing to decode.
    if (kept_.size() == kMaxLines && !blank_ && raw.size() <= kLineDisplayLimit) return;
    // A line that may be clipped is still decoded past the first 100, so `clipped_` counts every
    // clipped line, not just the kept ones.
    const std::string line = platform::decode_utf8_lossy(raw);
    // `blank_` only ever goes from true to false.
    if (blank_ && !platform::is_blank(line)) blank_ = false;
    DisplayLine shown = clip_line_for_display(line);
    if (shown.clipped) ++clipped_;
    if (kept_.size() < kMaxLines) kept_.push_back(std::move(shown.text));
}

std::string SearchOutputShaper::finish() {
    // Without this, output lacking a final line feed would lose its last line.
    add_line(partial_);
    partial_.clear();
    // Empty text here is what `shaped_result` reads as "no text".
    if (total_ == 0) return {};
    auto kept =
        truncate::truncate_head(fmt::format("{}", fmt::join(kept_, "\n")), kMaxLines, kOutputBytes);
    std::vector<std::string> notices;
    // Both notices are added whenever any line was left out. Example: 250 lines, with the first
    // 100 fitting in 16 KB, gives "showing 100 of 250 matches"; if the byte cap cut the output to
    // 60 lines, it shows "60 of 250".
    if (total_ > kept.output_lines) {
        notices.push_back(fmt::format("showing {} of {} matches", kept.output_lines, total_));
        notices.push_back(fmt::format("output capped at {}. Narrow path/include for more",
                                      truncate::format_size(kOutputBytes)));
    }
    if (clipped_ != 0) notices.push_back(clipped_lines_notice(clipped_));
    return with_notices(std::move(kept.content), notices);
}

// Gives the same result as streaming the output in chunks.
std::string format_search_output(std::string_view output) {
    SearchOutputShaper shaper;
    shaper.feed(output);
    return shaper.finish();
}

}  // namespace grep
}  // namespace tools
