/*
 * Turns a finished child's kept standard output and standard error into the one text a model gets,
 * and formats the error line and environment summary the runner logs. finalize_output reads at
 * most a 64 KiB window from the end of each stream, decodes both lossily and joins them, then cuts
 * the result with truncate_tail when a stream was kept only in part or the text passes 100 lines
 * or 30000 bytes. Line counts come from the streams' whole-stream line-feed counters, not from the
 * windows. All functions work on borrowed views and keep no state.
 */
#include "tools/run_process/output_shaping.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/debug_quoted.h"
#include "platform/unicode.h"
#include "tools/truncate.h"

namespace tools::run_process {
namespace {

constexpr std::size_t kMaxLines = 100;
constexpr std::size_t kMaxBytes = 30000;
// The end of a stream that shaping reads: the last 100 lines cut to 30000 bytes
// come from at most 30000 + 100 (dropped carriage returns) bytes of it, plus a
// character cut at the window's start.
constexpr std::size_t kWindow = std::size_t{64} << 10;

// Returns a view into the stream's own storage, so that storage must outlive the result. A
// 100000-byte buffer yields its final 65536 bytes; a shorter one is returned whole.
std::string_view window(const StreamOutput& stream) {
    const std::string_view bytes = stream.bytes;
    return bytes.size() > kWindow ? bytes.substr(bytes.size() - kWindow) : bytes;
}

// The count comes from whole-stream line-feed totals, plus one for an unterminated last line. That
// last line is stderr's when stderr has any bytes, because stderr comes last in the join;
// otherwise it is stdout's. Example: stdout "a\nb" (1 feed) and empty stderr give 1 + 1 = 2 lines.
std::size_t line_count(const StreamOutput& out, const StreamOutput& err) {
    const std::uint64_t feeds = out.line_feeds + err.line_feeds;
    const std::string_view last = err.total > 0 ? err.bytes : out.bytes;
    const bool open_line = !last.empty() && last.back() != '\n';
    return static_cast<std::size_t>(feeds + (open_line ? 1 : 0));
}

// The joined text, cut when it is long.
std::string shaped_text(const StreamOutput& out, const StreamOutput& err) {
    const std::string_view out_bytes = window(out);
    const std::string_view err_bytes = window(err);
    std::string text = decode_process_output(out_bytes) + decode_process_output(err_bytes);
    // The text may be returned uncut only when both windows cover their entire streams. A stream
    // kept only at its end still goes through truncate_tail, so its result matches the one a fully
    // kept stream would give.
    const bool whole = out_bytes.size() == out.total && err_bytes.size() == err.total;
    const std::size_t lines = line_count(out, err);
    if (whole && text.size() <= kMaxBytes && lines <= kMaxLines) return text;
    auto cut = truncate::truncate_tail(text, kMaxLines, kMaxBytes);
    // The marker is added only when the whole-stream count passes 100. For example, 250 lines
    // gives "[... 150 lines truncated ...]" before the last 100.
    if (lines <= kMaxLines) return std::move(cut.content);
    return fmt::format("[... {} lines truncated ...]\n{}", lines - kMaxLines, cut.content);
}

// The loop stops after four entries or when no colon remains. So "a:b" yields two quoted entries,
// and an empty value yields one empty entry.
std::string path_summary(std::string_view value) {
    std::vector<std::string> head;
    std::string_view rest = value;
    while (head.size() < 4) {
        const auto colon = rest.find(':');
        head.push_back(platform::debug_quoted(rest.substr(0, colon)));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return fmt::format("PATH(len={}, head=[{}])", value.size(), fmt::join(head, ", "));
}

}  // namespace

StreamOutput StreamOutput::whole(std::string_view bytes) {
    return {bytes, bytes.size(), static_cast<std::uint64_t>(std::ranges::count(bytes, '\n'))};
}

std::string decode_process_output(std::string_view bytes) {
    return platform::decode_utf8_lossy(bytes);
}

ToolResult finalize_output(const StreamOutput& stdout_output, const StreamOutput& stderr_output,
                           std::optional<int> exit_code, bool success) {
    std::string text = shaped_text(stdout_output, stderr_output);
    // A missing exit code is treated as death by signal. "(no output)" is used only with a code,
    // so a zero exit with empty output still shows some text.
    if (exit_code) {
        if (*exit_code != 0) text += fmt::format("\n[Exit code: {}]", *exit_code);
        if (text.empty()) text = "(no output)";
    } else {
        text += "\n[Process killed by signal]";
    }
    return ToolResult{{ToolContent::text(std::move(text))}, !success};
}

std::string process_error_message(std::optional<int> exit_code, std::string_view stderr_text) {
    const std::string_view trimmed = platform::trim_white_space(stderr_text);
    // -1 stands for an absent exit code.
    if (trimmed.empty()) return fmt::format("process exited with code {}", exit_code.value_or(-1));
    std::string_view line = trimmed.substr(0, trimmed.find('\n'));
    // Dropping a trailing CR makes a CRLF first line give the same message as an LF one.
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

// Only the listed variables appear, with their values. A list holding none of them reports
// "keys-only", which is different from "none" for an absent list.
std::string summarize_environment(const std::optional<EnvPairs>& environment) {
    if (!environment) return "none";
    std::vector<std::string> parts;
    for (const auto& [name, value] : *environment) {
        if (name == "PATH") {
            parts.push_back(path_summary(value));
        } else if (name == "VIRTUAL_ENV" || name == "UV_CACHE_DIR" || name == "UV_DEFAULT_INDEX" ||
                   name == "KESTRUNE_PYTHON_RUNTIME_ROOT") {
            parts.push_back(fmt::format("{}={}", name, value));
        }
    }
    if (parts.empty()) return "keys-only";
    return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace tools::run_process
