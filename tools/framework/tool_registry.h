// Tools by name, for one request.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/framework/tool.h"

namespace tools {

// A name-keyed set of shared tools. Filled before it is shared and not changed
// afterwards, so concurrent reads need no lock. Iteration order is arbitrary.
class ToolRegistry {
public:
    // Keyed by the tool's name; a tool already registered under it is replaced.
    void register_tool(std::shared_ptr<const Tool> tool);
    // Registers each in order, so a later tool replaces an earlier one of the same name.
    void register_all(const std::vector<std::shared_ptr<const Tool>>& tools);

    // The tool registered under exactly `name` (case-sensitive), or null.
    std::shared_ptr<const Tool> get(std::string_view name) const;

    std::vector<nlohmann::json> to_schemas() const;
    std::vector<nlohmann::json> to_static_schemas() const;    // tools not deferred
    std::vector<nlohmann::json> to_deferred_schemas() const;  // deferred tools

private:
    enum class Selection { all, static_only, deferred_only };
    std::vector<nlohmann::json> schemas(Selection selection) const;

    std::unordered_map<std::string, std::shared_ptr<const Tool>> tools_;
};

}  // namespace tools
