// The built-in tools that a host may list and run outside a chat.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli-core/handler/profile.h"
#include "tools/backup/backup_manager.h"
#include "tools/framework/tool_registry.h"

namespace cli_core::handler::tool {

// Fresh instances of the file, search, process and web tools, in their fixed order,
// working in `cwd`; the two process tools also get the workspace, the runtime working
// directory and, through `checkpoint` (may be null), the workspace's checkpoint session.
// The chat offers exactly these; the registry adds the display and OCR tools.
std::vector<std::shared_ptr<const tools::Tool>> core_builtin_tools(
    const std::string& cwd, const std::optional<std::string>& workspace,
    const std::optional<std::string>& runtime_cwd,
    std::shared_ptr<tools::backup::BackupManager> checkpoint);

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
