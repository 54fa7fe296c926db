/*
 * Runs the edit tool. It validates three parameters and reads the whole file as text up to
 * kMaxWholeTextFileBytes. It counts occurrences of old_string and refuses zero matches, or several
 * matches without replace_all. Only then does it build the new content, resolve the write target
 * through links, save a checkpoint and replace the file. Counting and replacing in the edit
 * namespace share one left-to-right, non-overlapping scan, so the count reported equals the number
 * of replacements made.
 */
#include "tools/files/edit.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/unicode.h"
#include "tools/files/file_change.h"
#include "tools/files/text_file.h"
#include "tools/framework/tool_params.h"

namespace tools {

EditTool::EditTool(std::filesystem::path base_directory,
                   std::shared_ptr<backup::BackupManager> checkpoint)
    : base_directory_(std::move(base_directory)), checkpoint_(std::move(checkpoint)) {}

std::string EditTool::description() const {
    return "Edit a file by replacing an exact string match. The old_string must appear exactly "
           "once in the file "
           "(unless replace_all is true). Provide enough context to make the match unique.";
}

nlohmann::json EditTool::parameters() const {
    return {
        {"type", "object"},
        {"required", {"file_path", "old_string", "new_string"}},
        {"properties",
         {
             {"file_path",
              {{"type", "string"}, {"description", "Absolute or relative path to the file"}}},
             {"old_string",
              {{"type", "string"}, {"description", "The exact string to find and replace"}}},
             {"new_string", {{"type", "string"}, {"description", "The replacement string"}}},
             {"replace_all",
              {{"type", "boolean"}, {"description", "Replace all occurrences (default: false)"}}},
         }},
    };
}

ToolResult EditTool::execute(nlohmann::json input, const platform::CancellationToken*,
                             const ProgressCallback&) const {
    const auto file_path = path_param(input, "file_path", base_directory_);
    if (!file_path) return ToolResult::error("Missing required parameter: file_path");
    const auto& path = *file_path;
    const std::string* old_text = string_param(input, "old_string");
    if (old_text == nullptr) return ToolResult::error("Missing required parameter: old_string");
    const std::string* new_text = string_param(input, "new_string");
    if (new_text == nullptr) return ToolResult::error("Missing required parameter: new_string");
    const bool replace_all = bool_param(input, "replace_all").value_or(false);

    // The read happens before the identical-strings check, so a missing file reports the read
    // error even when old and new text match.
    const auto text = read_text_file(path, kMaxWholeTextFileBytes);
    if (!text) return ToolResult::error(fmt::format("Error editing file: {}", text.error()));
    // Identical strings would leave the file unchanged, so they are refused before any counting.
    if (*old_text == *new_text)
        return ToolResult::error("Error: old_string and new_string are identical");
    const std::size_t count = edit::count_occurrences(*text, *old_text);
    if (count == 0)
        return ToolResult::error(fmt::format("Error: old_string not found in {}", path.string()));
    // An empty old_string counts n + 1 times. An empty file (count 1) passes without replace_all
    // and becomes new_string, while "ab" (count 3) needs replace_all.
    if (count > 1 && !replace_all) {
        return ToolResult::error(
            fmt::format("Error: old_string found {} times. Use replace_all: true or provide more "
                        "context to make the match "
                        "unique.",
                        count));
    }

    // Every occurrence is replaced; without replace_all the count is already 1 at this point, so
    // that is a single replacement.
    const std::string changed = edit::replace_occurrences(*text, *old_text, *new_text);
    // The target is resolved before the checkpoint save, so a directory or FIFO is refused without
    // a backup being taken.
    const auto target = replacement_target(path);
    if (!target) return ToolResult::error(fmt::format("Error editing file: {}", target.error()));
    // The backup is keyed by the path as given, not by the resolved link target.
    save_before_change(checkpoint_, path);
    if (auto written = replace_file_contents(*target, changed); !written) {
        return ToolResult::error(fmt::format("Error editing file: {}", written.error()));
    }
    // Without replace_all the count was exactly 1, so both branches report the true number of
    // replacements.
    return ToolResult::text(
        fmt::format("Replaced {} occurrence(s) in {}", replace_all ? count : 1, path.string()));
}

namespace edit {

std::size_t count_occurrences(std::string_view text, std::string_view old_text) {
    // An empty old_text counts every character boundary: 0 gives 1, and "ab" gives 3.
    if (old_text.empty()) return platform::count_chars(text) + 1;
    std::size_t count = 0;
    for (std::size_t at = text.find(old_text); at != std::string_view::npos;
         at = text.find(old_text, at + old_text.size())) {
        ++count;
    }
    return count;
}

std::string replace_occurrences(std::string_view text, std::string_view old_text,
                                std::string_view new_text) {
    std::string result;
    if (old_text.empty()) {
        for (std::size_t at = 0; at < text.size();) {
            // Stepping by decoded character length inserts new_text only between whole UTF-8
            // characters, never inside a multibyte one. "ab" with new_text "-" becomes "-a-b-".
            const std::size_t length = platform::decode_char(text, at).length;
            result.append(new_text).append(text.substr(at, length));
            at += length;
        }
        return result.append(new_text);
    }
    std::size_t from = 0;
    for (std::size_t at = text.find(old_text); at != std::string_view::npos;
         at = text.find(old_text, from)) {
        result.append(text.substr(from, at - from)).append(new_text);
        // `from` marks the end of the last match; the unmatched stretch before each match is
        // copied first.
        from = at + old_text.size();
    }
    return result.append(text.substr(from));
}

}  // namespace edit
}  // namespace tools
