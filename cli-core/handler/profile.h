// Runtime profiles and the tool execution guard.
//
// Local allows every method and tool. Cloud allows fixed lists of methods and tools and
// confines each tool call's paths, timeout and process mode to one workspace. All
// functions here are synchronous, keep no state and may be called from any thread; the
// path checks read the file system.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace cli_core {

enum class RuntimeProfile : std::uint8_t { Local, Cloud };

bool allows_method(RuntimeProfile profile, std::string_view method);
bool allows_tool(RuntimeProfile profile, std::string_view tool);

// Success, or the text of the refusal that the caller turns into a tool error result.
using GuardResult = std::expected<void, std::string>;

// Checks one tool call. Immutable once built.
class ToolExecutionGuard {
public:
    ToolExecutionGuard(std::string cwd, std::optional<std::string> workspace,
                       RuntimeProfile profile)
        : cwd_(std::move(cwd)), workspace_(std::move(workspace)), profile_(profile) {}

    [[nodiscard]] GuardResult validate(std::string_view tool, const nlohmann::json& params) const;
    [[nodiscard]] GuardResult validate_path(std::string_view path) const;
    [[nodiscard]] GuardResult validate_param_path(const nlohmann::json& params,
                                                  std::string_view key) const;
    [[nodiscard]] GuardResult validate_process_params(const nlohmann::json& params) const;
    [[nodiscard]] static GuardResult validate_timeout(const nlohmann::json& params);

private:
    std::string cwd_;
    std::optional<std::string> workspace_;
    RuntimeProfile profile_;
};

namespace profile {

// The form in which the guard compares paths: `path` joined to `base` when relative, at
// the place it leads to on disk (platform::walk_path), so a link inside the workspace
// cannot lead a new file outside it. The text is the path's bytes with invalid UTF-8
// replaced; letter case is kept, because this platform's file systems tell case apart.
std::string normalize_for_matching(std::string_view path, std::string_view base);

// A glob pattern must be relative and must not climb out with "..".
[[nodiscard]] GuardResult validate_relative_pattern(std::string_view pattern);

}  // namespace profile
}  // namespace cli_core
