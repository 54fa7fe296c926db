/*
 * Turns a host-declared tool's JSON into a Tool whose calls are all forwarded through the broker,
 * and checks a list of such declarations beforehand. The class copies every declared field at
 * construction, so later changes to the JSON do not reach it; execute sends the input under the
 * chat request id and returns whatever the broker returns. Building and checking share the
 * schema-key choice, so both agree on which key holds the schema.
 */
#include "cli-core/bridge_rpc_tool.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/json_member.h"

namespace cli_core {
namespace {

// The string items of `declaration[key]` when that is an array, in order.
std::vector<std::string> string_items(const nlohmann::json& declaration, const char* key) {
    // Items that are not strings are dropped, so ["a", 1, "b"] gives {"a", "b"}; a missing key or
    // a value that is not an array gives an empty list.
    std::vector<std::string> items;
    const auto found = declaration.find(key);
    if (found == declaration.end() || !found->is_array()) return items;
    for (const nlohmann::json& item : *found) {
        if (item.is_string()) items.push_back(item.get<std::string>());
    }
    return items;
}

// The key whose value is the tool's schema: "input_schema" whenever present, else
// "parameters"; none when both are absent.
const char* schema_key(const nlohmann::json& declaration) {
    // contains tests presence only, so an "input_schema" of any type, null included, is chosen
    // over a valid "parameters".
    for (const char* key : {"input_schema", "parameters"}) {
        if (declaration.contains(key)) return key;
    }
    return nullptr;
}

nlohmann::json schema(const nlohmann::json& declaration) {
    if (const char* key = schema_key(declaration)) return declaration.at(key);
    // With neither key present, the fallback schema is an object with no declared properties.
    return {{"type", "object"}, {"properties", nlohmann::json::object()}};
}

class BridgeRpcTool final : public tools::Tool {
public:
    BridgeRpcTool(const nlohmann::json& declaration, std::string name,
                  std::optional<std::string> chat_request_id, ToolRpcBroker broker)
        : name_(std::move(name)),
          description_(platform::string_member_or(declaration, "description", "")),
          parameters_(schema(declaration)),
          deferred_(platform::bool_member(declaration, "deferred").value_or(false)),
          tags_(string_items(declaration, "tags")),
          chat_request_id_(std::move(chat_request_id)),
          broker_(std::move(broker)) {
        // The snippet is set only when the member is a string; otherwise it stays an empty
        // optional, which differs from an empty string.
        if (const std::string* snippet = platform::string_member(declaration, "prompt_snippet")) {
            prompt_snippet_ = *snippet;
        }
        // An empty result (absent, not an array, or no string items) leaves the optional empty
        // rather than holding an empty list.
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
    // Null here is what host_declared_tools skips, so a malformed element simply yields no tool.
    if (!declaration.is_object()) return nullptr;
    const std::string* name = platform::string_member(declaration, "name");
    if (name == nullptr) return nullptr;
    return std::make_shared<BridgeRpcTool>(declaration, *name, std::move(chat_request_id),
                                           std::move(broker));
}

std::expected<void, std::string> check_host_tool_declarations(
    const nlohmann::json& declarations) {
    std::set<std::string, std::less<>> names;
    // The index counts every element, skipped ones included, so the message names the real array
    // position: the third element reads "invalid params.tools[2]".
    for (std::size_t index = 0; index < declarations.size(); ++index) {
        const nlohmann::json& declaration = declarations[index];
        // These two skips mirror build_bridge_rpc_tool's null cases, so an element is checked
        // exactly when it would build a tool.
        if (!declaration.is_object()) continue;
        const std::string* name = platform::string_member(declaration, "name");
        if (name == nullptr) continue;
        const std::string place = fmt::format("invalid params.tools[{}]", index);
        if (name->empty()) return std::unexpected(place + ": tool name is empty");
        // insert returns false for a name already in the set, so the second occurrence is the one
        // reported.
        if (!names.insert(*name).second) {
            return std::unexpected(
                fmt::format("{}: tool \"{}\" is declared more than once", place, *name));
        }
        // Only the chosen key is checked: an object "input_schema" hides a bad "parameters", and a
        // declaration with neither key passes.
        const char* key = schema_key(declaration);
        if (key != nullptr && !declaration.at(key).is_object()) {
            return std::unexpected(
                fmt::format("{}: tool \"{}\": {} is not an object", place, *name, key));
        }
    }
    // An empty array, or one whose elements build no tools, passes.
    return {};
}

}  // namespace cli_core
