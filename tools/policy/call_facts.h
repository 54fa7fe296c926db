// What the permission rules look at in a call: its file path and its command text.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tools::policy {

// The "file_path" of a "read", "write" or "edit" call, joined to `working_directory`
// when relative ("~" is not expanded), at the place it leads to on disk
// (platform::walk_path): links followed, dangling ones too, and a ".." after a
// directory still to be made returning to the resolved parent. So it names the file
// the write tool would reach. Invalid UTF-8 becomes U+FFFD; letter case is kept,
// since paths compare case-sensitively.
std::optional<std::string> extract_file_path(std::string_view tool_name,
                                             const nlohmann::json& arguments,
                                             const std::filesystem::path& working_directory);

// The place a "grep" call searches: its "path" (the working directory when absent),
// found like a file path. None for other tools.
std::optional<std::string> extract_search_path(std::string_view tool_name,
                                               const nlohmann::json& arguments,
                                               const std::filesystem::path& working_directory);

// The workspace as the rules compare it with a file path: at the place it leads to
// on disk, found like the file path (a relative one joined to `working_directory`).
// An absent or empty workspace stays as it is: it names no directory.
std::optional<std::string> resolve_workspace(const std::optional<std::string>& workspace,
                                             const std::filesystem::path& working_directory);

// The "code" of a "python_execute" call; the "command" of a "run_process" call in
// "terminal" mode; the direct-mode command text of one in "direct" mode (also when
// the mode is absent or not a string). None otherwise.
std::optional<std::string> extract_command(std::string_view tool_name,
                                           const nlohmann::json& arguments);

// The member `key` of an object when it is a JSON string; none for anything else.
std::optional<std::string> string_argument(const nlohmann::json& arguments, const char* key);

}  // namespace tools::policy
