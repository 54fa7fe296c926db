/*
 * Writes a tool call's content over a file. It resolves the path against the base directory,
 * creates missing parent directories, saves the old file through the checkpoint and then replaces
 * the contents. Each failure comes back as an error result with its own prefix.
 */
#include "tools/files/write.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "tools/files/file_change.h"
#include "tools/framework/tool_params.h"

namespace tools {

WriteTool::WriteTool(std::filesystem::path base_directory,
                     std::shared_ptr<backup::BackupManager> checkpoint)
    : base_directory_(std::move(base_directory)), checkpoint_(std::move(checkpoint)) {}

std::string WriteTool::description() const {
    return "Write content to a file. Creates the file and parent directories if they do not exist. "
           "Overwrites "
           "existing content.";
}

nlohmann::json WriteTool::parameters() const {
    return {
        {"type", "object"},
        {"required", {"file_path", "content"}},
        {"properties",
         {
             {"file_path",
              {{"type", "string"}, {"description", "Absolute or relative path to the file"}}},
             {"content", {{"type", "string"}, {"description", "The content to write"}}},
         }},
    };
}

ToolResult WriteTool::execute(nlohmann::json input, const platform::CancellationToken*,
                              const ProgressCallback&) const {
    const auto file_path = path_param(input, "file_path", base_directory_);
    if (!file_path) return ToolResult::error("Missing required parameter: file_path");
    const auto& path = *file_path;
    const std::string* content = string_param(input, "content");
    if (content == nullptr) return ToolResult::error("Missing required parameter: content");

    // Directories are created before anything else, so they stay in place if resolving the target
    // or writing the file fails afterwards.
    if (auto created = create_parent_directories(path); !created) {
        return ToolResult::error(fmt::format("Error creating directories: {}", created.error()));
    }
    const auto target = replacement_target(path);
    if (!target) return ToolResult::error(fmt::format("Error writing file: {}", target.error()));
    // The save runs after the target resolved and before the replacement, so a failed resolution
    // saves nothing and the saved copy holds the content from before this write.
    save_before_change(checkpoint_, path);
    if (auto written = replace_file_contents(*target, *content); !written) {
        return ToolResult::error(fmt::format("Error writing file: {}", written.error()));
    }
    // The count is content->size(), the byte length of the UTF-8 string, so "héllo" is reported as
    // 6 characters.
    return ToolResult::text(
        fmt::format("Successfully wrote {} characters to {}", content->size(), path.string()));
}

}  // namespace tools
