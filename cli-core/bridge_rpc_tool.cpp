#include "cli-core/bridge_rpc_tool.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace cli_core {
namespace {

// The string items of `declaration[key]` when that is an array, in order.
std::vector<std::string> string_items(const nlohmann::json& declaration, const char* key) {
    std::vector<std::string> items;
    const auto found = declaration.find(key);
    if (found == declaration.end() || !found->is_array()) return items;
    for (const nlohmann::json& item : *found) {
        if (item.is_string()) items.push_back(item.get<std::string>());
    }
    return items;
}

std::optional<std::string> text(const nlohmann::json& declaration, const char* key) {
    const auto found = declaration.find(key);
    if (found == declaration.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool flag(const nlohmann::json& declaration, const char* key) {
    const auto found = declaration.find(key);
    return found != declaration.end() && found->is_boolean() && found->get<bool>();
}

nlohmann::json schema(const nlohmann::json& declaration) {
    if (const auto found = declaration.find("input_schema"); found != declaration.end())
        return *found;
    if (const auto found = declaration.find("parameters"); found != declaration.end())
        return *found;
    return {{"type", "object"}, {"properties", nlohmann::json::object()}};
}

class BridgeRpcTool final : public tools::Tool {
public:
    BridgeRpcTool(const nlohmann::json& declaration, std::string name,
                  std::optional<std::string> chat_request_id, ToolRpcBroker broker)
        : name_(std::move(name)),
          description_(text(declaration, "description").value_or("")),
          parameters_(schema(declaration)),
          deferred_(flag(declaration, "deferred")),
          tags_(string_items(declaration, "tags")),
          prompt_snippet_(text(declaration, "prompt_snippet")),
          chat_request_id_(std::move(chat_request_id)),
          broker_(std::move(broker)) {
        if (std::vector<std::string> guidelines = string_items(declaration, "prompt_guidelines");
            !guidelines.empty()) {
            prompt_guidelines_ = std::move(guidelines);
        }
    }

    std::string_view name() const override { return name_; }
    std::string description() const override { return description_; }
    nlohmann::json parameters() const override { return parameters_; }
    bool deferred() const override { return deferred_; }
    std::vector<std::string> tags() const override { return tags_; }
    std::optional<std::string> prompt_snippet() const override { return prompt_snippet_; }
    std::optional<std::vector<std::string>> prompt_guidelines() const override {
        return prompt_guidelines_;
    }

    // The broker is a shared handle: copying it lets const calls use it.
    tools::ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                              const tools::ProgressCallback& progress) const override {
        ToolRpcBroker broker = broker_;
        return broker.request(chat_request_id_, name_, std::move(input), cancel, progress);
    }

private:
    std::string name_;
    std::string description_;
    nlohmann::json parameters_;
    bool deferred_;
    std::vector<std::string> tags_;
    std::optional<std::string> prompt_snippet_;
    std::optional<std::vector<std::string>> prompt_guidelines_;
    std::optional<std::string> chat_request_id_;
    ToolRpcBroker broker_;
};

}  // namespace

std::shared_ptr<tools::Tool> build_bridge_rpc_tool(const nlohmann::json& declaration,
                                                   std::optional<std::string> chat_request_id,
                                                   ToolRpcBroker broker) {
    if (!declaration.is_object()) return nullptr;
    std::optional<std::string> name = text(declaration, "name");
    if (!name) return nullptr;
    return std::make_shared<BridgeRpcTool>(declaration, std::move(*name),
                                           std::move(chat_request_id), std::move(broker));
}

}  // namespace cli_core
