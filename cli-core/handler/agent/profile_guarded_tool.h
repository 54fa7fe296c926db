// A chat tool under the server's runtime profile: every call is checked by the
// profile's execution guard before the inner tool runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli-core/handler/profile.h"
#include "tools/framework/tool.h"

namespace cli_core::agent {

// Describes itself exactly as the inner tool does. A call the guard refuses ends in an
// error result holding the refusal text, and the inner tool is not called; every other
// call is the inner tool's call. Immutable; shared by concurrent calls.
class ProfileGuardedTool final : public tools::Tool {
public:
    ProfileGuardedTool(std::string cwd, std::optional<std::string> workspace,
                       RuntimeProfile profile, std::shared_ptr<const tools::Tool> inner)
        : guard_(std::move(cwd), std::move(workspace), profile), inner_(std::move(inner)) {}

    std::string_view name() const override { return inner_->name(); }
    std::string description() const override { return inner_->description(); }
    nlohmann::json parameters() const override;
    bool deferred() const override { return inner_->deferred(); }
    std::vector<std::string> tags() const override { return inner_->tags(); }
    std::optional<std::string> prompt_snippet() const override { return inner_->prompt_snippet(); }
    std::optional<std::vector<std::string>> prompt_guidelines() const override {
        return inner_->prompt_guidelines();
    }
    tools::ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                              const tools::ProgressCallback& progress) const override;

private:
    ToolExecutionGuard guard_;
    std::shared_ptr<const tools::Tool> inner_;
};

// The tools whose names `profile` admits, in order.
std::vector<std::shared_ptr<const tools::Tool>> filter_by_profile(
    std::vector<std::shared_ptr<const tools::Tool>> tools, RuntimeProfile profile);

// Each tool wrapped in a ProfileGuardedTool with the same three guard values.
std::vector<std::shared_ptr<const tools::Tool>> guard_tools(
    const std::vector<std::shared_ptr<const tools::Tool>>& tools, const std::string& cwd,
    const std::optional<std::string>& workspace, RuntimeProfile profile);

}  // namespace cli_core::agent
