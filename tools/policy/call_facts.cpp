#include "tools/policy/call_facts.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "platform/unicode.h"
#include "tools/path_util.h"
#include "tools/policy/subject.h"
#include "tools/tool_params.h"

namespace tools::policy {
namespace {

// `path` with "." components dropped and ".." removing the normal component before
// it (dropped when there is none); no link is resolved.
std::filesystem::path normalize_lexically(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;  // normal components kept so far
    for (const auto& component : path.relative_path()) {
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(component);
    }
    std::filesystem::path normalized = path.root_path();
    for (const auto& part : parts) normalized /= part;
    return normalized;
}

// `path` made canonical through the file system as far as it exists: the whole of it
// when it exists; else its last component is kept and its parent resolved the same
// way, and a dangling link is followed to its target. So a path that does not exist
// yet names the place a write would really create, also when a link on the way
// leads out of the workspace. What stays unresolved is normalised lexically.
std::filesystem::path resolve_through_file_system(const std::filesystem::path& path,
                                                  int links_left = 40) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (!error) return canonical;
    if (links_left > 0 &&
        std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        const auto target = std::filesystem::read_symlink(path, error);
        if (!error) {
            return resolve_through_file_system(path.parent_path() / target, links_left - 1);
        }
    }
    const auto parent = path.parent_path();
    if (parent.empty() || parent == path) return normalize_lexically(path);
    return normalize_lexically(resolve_through_file_system(parent, links_left) / path.filename());
}

}  // namespace

std::optional<std::string> string_argument(const nlohmann::json& arguments, const char* key) {
    const std::string* value = string_param(arguments, key);
    if (value == nullptr) return std::nullopt;
    return *value;
}

std::optional<std::string> extract_file_path(std::string_view tool_name,
                                             const nlohmann::json& arguments,
                                             const std::filesystem::path& working_directory) {
    if (tool_name != "read" && tool_name != "write" && tool_name != "edit") return std::nullopt;
    const auto file_path = string_argument(arguments, "file_path");
    if (!file_path) return std::nullopt;
    const auto resolved = tools::path::resolve_path(*file_path, working_directory);
    return platform::decode_utf8_lossy(resolve_through_file_system(resolved).native());
}

std::optional<std::string> extract_command(std::string_view tool_name,
                                           const nlohmann::json& arguments) {
    if (tool_name == "python_execute") return string_argument(arguments, "code");
    if (tool_name != "run_process") return std::nullopt;
    const auto mode = string_argument(arguments, "mode").value_or("direct");
    if (mode == "terminal") return string_argument(arguments, "command");
    if (mode == "direct") return direct_mode_command_text(arguments);
    return std::nullopt;
}

}  // namespace tools::policy
