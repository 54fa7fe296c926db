/*
 * Keeps tools in a map keyed by name, where a later registration under a name replaces the earlier
 * one. Its three schema lists come from one shared routine that filters by each tool's deferred
 * flag.
 */
#include "tools/framework/tool_registry.h"

#include <nlohmann/json.hpp>

namespace tools {

void ToolRegistry::register_tool(std::shared_ptr<const Tool> tool) {
    // The key is copied into an owned string because name() returns a view into the tool, and the
    // map key must not depend on it.
    std::string name(tool->name());
    tools_.insert_or_assign(std::move(name), std::move(tool));
}

void ToolRegistry::register_all(const std::vector<std::shared_ptr<const Tool>>& tools) {
    for (const auto& tool : tools) register_tool(tool);
}

std::shared_ptr<const Tool> ToolRegistry::get(std::string_view name) const {
    const auto found = tools_.find(std::string(name));
    return found == tools_.end() ? nullptr : found->second;
}

std::vector<nlohmann::json> ToolRegistry::to_schemas() const { return schemas(Selection::all); }

std::vector<nlohmann::json> ToolRegistry::to_static_schemas() const {
    return schemas(Selection::static_only);
}

std::vector<nlohmann::json> ToolRegistry::to_deferred_schemas() const {
    return schemas(Selection::deferred_only);
}

std::vector<nlohmann::json> ToolRegistry::schemas(Selection selection) const {
    std::vector<nlohmann::json> result;
    for (const auto& [name, tool] : tools_) {
        // For the filtered selections, a tool is wanted when its deferred flag matches the
        // request: deferred_only takes tools whose flag is true, static_only takes those whose
        // flag is false.
        const bool wanted = selection == Selection::all ||
                            (selection == Selection::deferred_only) == tool->deferred();
        if (wanted) result.push_back(tool_to_schema(*tool));
    }
    return result;
}

}  // namespace tools
