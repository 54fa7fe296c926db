/*
 * Extracts from a tool call the values the permission rules match. File paths, the grep search
 * path and the workspace are resolved on disk through platform::walk_path, and command text is
 * chosen per tool and mode.
 */
#include "tools/policy/call_facts.h"

#include <nlohmann/json.hpp>

#include "platform/path_walk.h"
#include "platform/unicode.h"
#include "tools/framework/tool_params.h"
#include "tools/policy/subject.h"

namespace tools::policy {

std::optional<std::string> string_argument(const nlohmann::json& arguments, const char* key) {
    const std::string* value = string_param(arguments, key);
    // The value is copied out, so the result outlives the JSON arguments.
    if (value == nullptr) return std::nullopt;
    return *value;
}

std::optional<std::string> extract_file_path(std::string_view tool_name,
                                             const nlohmann::json& arguments,
                                             const std::filesystem::path& working_directory) {
    if (tool_name != "read" && tool_name != "write" && tool_name != "edit") return std::nullopt;
    const auto file_path = string_argument(arguments, "file_path");
    if (!file_path) return std::nullopt;
    return platform::decode_utf8_lossy(platform::walk_path(*file_path, working_directory.native()));
}

std::optional<std::string> extract_search_path(std::string_view tool_name,
                                               const nlohmann::json& arguments,
                                               const std::filesystem::path& working_directory) {
    if (tool_name != "grep") return std::nullopt;
    // An absent or non-string path searches the working directory, resolved the same way as a
    // given one.
    const std::string path = string_argument(arguments, "path").value_or(working_directory.native());
    return platform::decode_utf8_lossy(platform::walk_path(path, working_directory.native()));
}

std::optional<std::string> resolve_workspace(const std::optional<std::string>& workspace,
                                             const std::filesystem::path& working_directory) {
    // An empty workspace is returned as it is and never walked, so it is not resolved into any
    // directory.
    if (!workspace || workspace->empty()) return workspace;
    return platform::decode_utf8_lossy(platform::walk_path(*workspace, working_directory.native()));
}

std::optional<std::string> extract_command(std::string_view tool_name,
                                           const nlohmann::json& arguments) {
    if (tool_name == "python_execute") return string_argument(arguments, "code");
    if (tool_name != "run_process") return std::nullopt;
    // A missing or non-string mode counts as direct. Any other mode string yields none.
    const auto mode = string_argument(arguments, "mode").value_or("direct");
    if (mode == "terminal") return string_argument(arguments, "command");
    if (mode == "direct") return direct_mode_command_text(arguments);
    return std::nullopt;
}

}  // namespace tools::policy
