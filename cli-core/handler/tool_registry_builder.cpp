/*
 * Assembles the built-in tools for one request and filters them by runtime profile into a
 * registry. The core set comes from core_builtin_tools, with display and OCR tools appended after
 * it; each tool is kept only when allows_tool accepts its name for the profile. Under the Local
 * profile a tool search tool is then added that indexes the kept tools reporting themselves as
 * deferred. Every call creates new tool instances.
 */
#include "cli-core/handler/tool_registry_builder.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "tools/display/preview_media.h"
#include "tools/display/render_ui.h"
#include "tools/files/edit.h"
#include "tools/files/glob.h"
#include "tools/files/grep.h"
#include "tools/files/ls.h"
#include "tools/files/read.h"
#include "tools/files/write.h"
#include "tools/ocr/ocr_tool.h"
#include "tools/python/env_resolution.h"
#include "tools/python/python_execute_tool.h"
#include "tools/run_process/backup_checkpoint.h"
#include "tools/run_process/run_process_tool.h"
#include "tools/tool_search/tool_search.h"
#include "tools/web/web_fetch.h"
#include "tools/web/web_search.h"

namespace cli_core::handler::tool {
namespace {

using ToolList = std::vector<std::shared_ptr<const tools::Tool>>;

// Every built-in tool in the order of creation.
ToolList built_in_tools(const std::string& cwd, const std::optional<std::string>& workspace,
                        const std::optional<std::string>& runtime_cwd,
                        std::shared_ptr<tools::backup::BackupManager> checkpoint) {
    // Core tools come first, then render, preview and OCR, and the registry receives them in this
    // order.
    ToolList tools = core_builtin_tools(cwd, workspace, runtime_cwd, std::move(checkpoint));
    tools.push_back(std::make_shared<tools::RenderUiTool>());
    tools.push_back(std::make_shared<tools::PreviewMediaTool>(cwd));
    tools.push_back(std::make_shared<tools::OcrTool>(cwd));
    return tools;
}

std::vector<tools::DeferredToolEntry> deferred_entries(const ToolList& tools) {
    std::vector<tools::DeferredToolEntry> entries;
    for (const auto& tool : tools) {
        // Only deferred tools are indexed; each entry copies the name into an owned string along
        // with the description, tags and parameters.
        if (!tool->deferred()) continue;
        entries.push_back({std::string(tool->name()), tool->description(), tool->tags(),
                           tool->parameters()});
    }
    return entries;
}

}  // namespace

std::vector<std::shared_ptr<const tools::Tool>> core_builtin_tools(
    const std::string& cwd, const std::optional<std::string>& workspace,
    const std::optional<std::string>& runtime_cwd,
    std::shared_ptr<tools::backup::BackupManager> checkpoint) {
    // One backup value is derived from the manager and given to both the process tool and the
    // Python tool.
    const auto backup = tools::run_process::checkpoint_of(std::move(checkpoint));
    return {
        std::make_shared<tools::ReadTool>(cwd),
        std::make_shared<tools::WriteTool>(cwd),
        std::make_shared<tools::EditTool>(cwd),
        std::make_shared<tools::GlobTool>(cwd),
        std::make_shared<tools::GrepTool>(cwd, tools::grep::infer_bin_dir()),
        std::make_shared<tools::LsTool>(cwd),
        std::make_shared<tools::RunProcessTool>(
            tools::RunProcessTool::with_workspace_and_runtime_cwd(cwd, workspace, runtime_cwd)
                .with_backup(backup)
                .with_managed_python(tools::python::managed_python())),
        std::make_shared<tools::PythonExecuteTool>(
            tools::PythonExecuteTool::with_workspace_and_runtime_cwd(cwd, workspace, runtime_cwd)
                .with_backup(backup)),
        std::make_shared<tools::WebSearchTool>(),
        std::make_shared<tools::WebFetchTool>(),
    };
}

tools::ToolRegistry build_registry(const std::string& cwd, const std::optional<std::string>& workspace,
                                   const std::optional<std::string>& runtime_cwd,
                                   std::shared_ptr<tools::backup::BackupManager> checkpoint,
                                   RuntimeProfile profile) {
    ToolList kept;
    // Filtering happens before the search tool is built, so the search indexes only tools the
    // profile allows.
    for (auto& tool : built_in_tools(cwd, workspace, runtime_cwd, std::move(checkpoint))) {
        if (allows_tool(profile, tool->name())) kept.push_back(std::move(tool));
    }
    // Only the Local profile gets a search tool; it is added after filtering, so allows_tool never
    // checks it.
    if (profile == RuntimeProfile::Local)
        kept.push_back(std::make_shared<tools::ToolSearchTool>(deferred_entries(kept)));
    tools::ToolRegistry registry;
    registry.register_all(kept);
    return registry;
}

}  // namespace cli_core::handler::tool
