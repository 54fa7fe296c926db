/*
 * Assembles the tools offered to a chat: either tools built from the host's declarations, each
 * forwarding its calls through the broker, or the fixed built-in set rooted at the working
 * directory. chat_tools chooses the source, then filters the set by runtime profile and wraps what
 * remains with guards for the cwd, workspace and profile, in that order.
 */
#include "cli-core/agent/chat_tools.h"

#include <nlohmann/json.hpp>

#include "cli-core/agent/profile_guarded_tool.h"
#include "cli-core/bridge_rpc_tool.h"
#include "tools/edit.h"
#include "tools/glob.h"
#include "tools/grep.h"
#include "tools/ls.h"
#include "tools/python/env_resolution.h"
#include "tools/python/python_execute_tool.h"
#include "tools/read.h"
#include "tools/run_process/run_process_tool.h"
#include "tools/web_fetch.h"
#include "tools/web_search.h"
#include "tools/write.h"

namespace cli_core::agent {

// Ten tools, each rooted at `cwd`. The process and Python tools are built with both optional
// arguments empty, and only the process tool is given the managed Python.
ChatTools builtin_chat_tools(const std::string& cwd) {
    return {
        std::make_shared<tools::ReadTool>(cwd),
        std::make_shared<tools::WriteTool>(cwd),
        std::make_shared<tools::EditTool>(cwd),
        std::make_shared<tools::GlobTool>(cwd),
        std::make_shared<tools::GrepTool>(cwd, tools::grep::infer_bin_dir()),
        std::make_shared<tools::LsTool>(cwd),
        std::make_shared<tools::RunProcessTool>(
            tools::RunProcessTool::with_workspace_and_runtime_cwd(cwd, std::nullopt, std::nullopt)
                .with_managed_python(tools::python::managed_python())),
        std::make_shared<tools::PythonExecuteTool>(
            tools::PythonExecuteTool::with_workspace_and_runtime_cwd(cwd, std::nullopt, std::nullopt)),
        std::make_shared<tools::WebSearchTool>(),
        std::make_shared<tools::WebFetchTool>(),
    };
}

ChatTools host_declared_tools(const nlohmann::json& declarations,
                              const std::optional<std::string>& chat_request_id,
                              const ToolRpcBroker& broker) {
    ChatTools declared;
    // Declarations that build no tool (not an object, or no string name) are skipped without
    // error, so the result can be shorter than the array, or empty.
    for (const auto& declaration : declarations) {
        if (auto tool = build_bridge_rpc_tool(declaration, chat_request_id, broker)) {
            declared.push_back(std::move(tool));
        }
    }
    return declared;
}

ChatTools chat_tools(const nlohmann::json* declarations,
                     const std::optional<std::string>& chat_request_id,
                     const ToolRpcBroker& broker, RuntimeProfile profile, const std::string& cwd,
                     const std::optional<std::string>& workspace) {
    // Only a JSON array selects host declarations. A null pointer or any other JSON type falls
    // back to the built-ins, so an empty array offers no tools while a missing one offers all ten.
    ChatTools offered = declarations != nullptr && declarations->is_array()
                            ? host_declared_tools(*declarations, chat_request_id, broker)
                            : builtin_chat_tools(cwd);
    // Filtering comes before guarding, so only the tools the profile keeps get wrapped.
    return guard_tools(filter_by_profile(std::move(offered), profile), cwd, workspace, profile);
}

}  // namespace cli_core::agent
