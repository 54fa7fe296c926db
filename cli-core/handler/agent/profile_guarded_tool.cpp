/*
 * Wraps tools so every call first passes the runtime profile's guard, and narrows a tool list to
 * the names a profile admits. filter_by_profile drops whole tools by name and keeps the rest in
 * order. guard_tools wraps each given tool in its own ProfileGuardedTool built from the same cwd,
 * workspace and profile. A wrapped call is validated before it can reach the inner tool.
 */
#include "cli-core/handler/agent/profile_guarded_tool.h"

#include <nlohmann/json.hpp>

namespace cli_core::agent {

nlohmann::json ProfileGuardedTool::parameters() const { return inner_->parameters(); }

tools::ToolResult ProfileGuardedTool::execute(nlohmann::json input,
                                              const platform::CancellationToken* cancel,
                                              const tools::ProgressCallback& progress) const {
    // The guard sees the input before it is moved into the inner call, and a refusal's text
    // becomes the error result.
    GuardResult verdict = guard_.validate(inner_->name(), input);
    if (!verdict) return tools::ToolResult::error(std::move(verdict.error()));
    return inner_->execute(std::move(input), cancel, progress);
}

std::vector<std::shared_ptr<const tools::Tool>> filter_by_profile(
    std::vector<std::shared_ptr<const tools::Tool>> tools, RuntimeProfile profile) {
    std::erase_if(tools, [profile](const auto& tool) { return !allows_tool(profile, tool->name()); });
    return tools;
}

std::vector<std::shared_ptr<const tools::Tool>> guard_tools(
    const std::vector<std::shared_ptr<const tools::Tool>>& tools, const std::string& cwd,
    const std::optional<std::string>& workspace, RuntimeProfile profile) {
    std::vector<std::shared_ptr<const tools::Tool>> guarded;
    guarded.reserve(tools.size());
    for (const auto& tool : tools) {
        guarded.push_back(std::make_shared<ProfileGuardedTool>(cwd, workspace, profile, tool));
    }
    return guarded;
}

}  // namespace cli_core::agent
