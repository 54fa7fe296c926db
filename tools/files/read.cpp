/*
 * Returns a slice of a text file as numbered lines. `execute` clamps the offset to at least 1 and
 * the limit to 1–400, then `read_file_content` checks that the path is a regular file within a
 * size cap, reads it, splits it on line feeds, numbers and clips each line in the slice, caps the
 * result at 16 KB and adds notices about what remains. Files whose names
 * `is_unbounded_guidance_doc` accepts get a larger size cap and no continuation notice.
 */
#include "tools/files/read.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/ascii.h"
#include "tools/files/text_file.h"
#include "tools/framework/tool_params.h"
#include "tools/truncate.h"

namespace tools {
namespace {

constexpr std::uint64_t kDefaultLimit = 200;
// The upper clamp for "limit", also stated in the description.
constexpr std::uint64_t kMaxLimit = 400;
constexpr std::size_t kOutputBytes = 16384;
// The largest limit suggested in the continuation notice.
constexpr std::uint64_t kSuggestedLimit = 200;

// Splits on "\n" only, so "\r" stays in the line. A trailing line feed adds no empty last line:
// "a\n\nb" gives "a", "", "b" and "a\n" gives "a".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

ReadTool::ReadTool(std::filesystem::path base_directory)
    : base_directory_(std::move(base_directory)) {}

std::string ReadTool::description() const {
    return "Read a file's contents. Returns numbered lines. Start with a small slice and expand "
           "only "
           "as needed. Output is capped to 400 lines and 16KB.";
}

nlohmann::json ReadTool::parameters() const {
    return {
        {"type", "object"},
        {"required", {"file_path"}},
        {"properties",
         {
             {"file_path",
              {{"type", "string"}, {"description", "Absolute or relative path to the file"}}},
             {"offset",
              {{"type", "number"}, {"description", "Line number to start reading from (1-based)"}}},
             {"limit",
              {{"type", "number"}, {"description", "Max lines to read (default: 200, max: 400)"}}},
         }},
    };
}

std::optional<std::vector<std::string>> ReadTool::prompt_guidelines() const {
    return std::vector<std::string>{
        "Use read for targeted slices, not whole files.",
        "Start with a small range, usually limit <= 200, then expand around the relevant lines.",
        "Use ls, grep, or search results first so read stays focused on the exact file and range "
        "you need.",
        "When read output ends with a continuation hint, your next step should usually be another "
        "read "
        "using the suggested offset and limit.",
    };
}

ToolResult ReadTool::execute(nlohmann::json input, const platform::CancellationToken*,
                             const ProgressCallback&) const {
    const auto file_path = path_param(input, "file_path", base_directory_);
    if (!file_path) return ToolResult::error("Missing required parameter: file_path");
    const auto& path = *file_path;
    const std::uint64_t offset =
        std::max<std::uint64_t>(count_param(input, "offset").value_or(1), 1);
    // Example: 1000 becomes 400 and 0 becomes 1.
    const std::uint64_t limit = std::clamp<std::uint64_t>(
        count_param(input, "limit").value_or(kDefaultLimit), 1, kMaxLimit);
    return read::read_file_content(path, offset, limit);
}

namespace read {

ToolResult read_file_content(const std::filesystem::path& path, std::uint64_t offset,
                             std::uint64_t limit) {
    // Decided by the file name alone.
    const bool guidance = is_unbounded_guidance_doc(path);
    const auto info = file_info(path);
    if (!info) return ToolResult::error(fmt::format("Error reading file: {}", info.error()));
    if (info->kind == FileKind::directory) {
        return ToolResult::error(
            fmt::format("Error: {} is a directory, not a file.", path.string()));
    }
    if (info->kind != FileKind::regular) {
        return ToolResult::error(fmt::format("Error: {} is not a regular file.", path.string()));
    }
    // The size is checked before reading, and the same cap is passed on to `read_text_file`.
    const std::uint64_t max_bytes = guidance ? kMaxWholeTextFileBytes : kMaxReadFileBytes;
    if (info->size > max_bytes) {
        return ToolResult::error(fmt::format("Error: File too large ({}KB). Max: {}KB.",
                                             info->size / 1024, max_bytes / 1024));
    }
    const auto text = read_text_file(path, max_bytes);
    if (!text) return ToolResult::error(fmt::format("Error reading file: {}", text.error()));
    if (text->empty()) {
        // An empty file read from the start returns empty text rather than an error.
        if (offset == 1) return ToolResult::text("");
        return ToolResult::error(fmt::format("Error: offset {} exceeds file length 0.", offset));
    }

    const auto lines = split_lines(*text);
    const std::uint64_t total = lines.size();
    const std::uint64_t start = offset - 1;
    // Example: a 10-line file with offset 11 gives "offset 11 exceeds file length 10".
    if (start >= total) {
        return ToolResult::error(
            fmt::format("Error: offset {} exceeds file length {}.", offset, total));
    }
    const std::uint64_t end = std::min(start + limit, total);
    std::string numbered;
    std::size_t clipped = 0;
    for (std::uint64_t index = start; index < end; ++index) {
        const DisplayLine shown = clip_line_for_display(lines[index]);
        clipped += shown.clipped ? 1 : 0;
        if (index > start) numbered += '\n';
        // The 1-based line number is right-aligned in six columns and followed by a tab.
        fmt::format_to(std::back_inserter(numbered), "{:>6}\t{}", index + 1, shown.text);
    }

    // The byte cap may keep fewer lines than `end - start`; `kept.output_lines` is what actually
    // fits.
    auto kept = truncate::truncate_head(numbered, limit, kOutputBytes);
    std::vector<std::string> notices;
    if (total > start + kept.output_lines && !guidance) {
        notices.push_back(
            fmt::format("showing lines {}-{} of {}. Use offset={} limit={} to continue", start + 1,
                        std::max(start + 1, start + kept.output_lines), total,
                        start + kept.output_lines + 1, std::min(limit, kSuggestedLimit)));
    }
    if (kept.truncated) {
        notices.push_back(
            fmt::format("output capped at {}. Narrow the range or read the next slice",
                        truncate::format_size(kOutputBytes)));
    }
    if (clipped != 0) notices.push_back(clipped_lines_notice(clipped));
    return ToolResult::text(with_notices(std::move(kept.content), notices));
}

bool is_unbounded_guidance_doc(const std::filesystem::path& path) {
    // A name that is not valid UTF-8 cannot equal one of the ASCII names anyway.
    const std::string name = platform::ascii_lowercase(path.filename().string());
    // The name is compared after ASCII lowercasing, so "Agents.MD" matches.
    return name == "skill.md" || name == "agents.md" || name == "claude.md" || name == "gemini.md";
}

}  // namespace read
}  // namespace tools
