// The built-in tools that a host may list and run outside a chat.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli-core/handler/profile.h"
#include "tools/backup/backup_manager.h"
#include "tools/tool_registry.h"

namespace cli_core::handler::tool {

// A new registry of fresh tool instances for one request: every built-in tool that
// `profile` allows, working in `cwd`; the process tool also gets the workspace, the
// runtime working directory and, through `checkpoint` (may be null), the workspace's
// checkpoint session. Under Local a "tool_search" over the deferred tools is added.
// Building runs no tool.
tools::ToolRegistry build_registry(const std::string& cwd, const std::optional<std::string>& workspace,
                                   const std::optional<std::string>& runtime_cwd,
                                   std::shared_ptr<tools::backup::BackupManager> checkpoint,
                                   RuntimeProfile profile);

}  // namespace cli_core::handler::tool
