/*
 * Builds a chat run's tool list. It takes either the host's declared tools, each forwarded through
 * the broker, or the built-in core set, then keeps only what the runtime profile admits and wraps
 * each of those in the profile's guard.
 */
#include "cli-core/handler/agent/chat_tools.h"

#include <nlohmann/json.hpp>

#include "cli-core/bridge_rpc_tool.h"
#include "cli-core/handler/agent/profile_guarded_tool.h"
#include "cli-core/handler/tool_registry_builder.h"

namespace cli_core::agent {

ChatTools builtin_chat_tools(const std::string& cwd) {
    // Only cwd is given; the other core-tool options stay unset.
    return handler::tool::core_builtin_tools(cwd, std::nullopt, std::nullopt, nullptr);
}

ChatTools host_declared_tools(const nlohmann::json& declarations,
                              const std::optional<std::string>& chat_request_id,
                              const ToolRpcBroker& broker) {
    ChatTools declared;
    for (const auto& declaration : declarations) {
        // A declaration that yields no tool is skipped, so the list can be shorter than the array.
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
    // An empty array still selects host tools, which leaves the run with no tools at all.
    ChatTools offered = declarations != nullptr && declarations->is_array()
                            ? host_declared_tools(*declarations, chat_request_id, broker)
                            : builtin_chat_tools(cwd);
    // Filtering comes before guarding, so only admitted tools are wrapped.
    return guard_tools(filter_by_profile(std::move(offered), profile), cwd, workspace, profile);
}

}  // namespace cli_core::agent
