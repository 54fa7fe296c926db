// The tool "tool_search": finds tools of the deferred catalogue by words of a
// query, in English or Chinese, and returns their names, descriptions and
// input schemas.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/record_reader.h"
#include "tools/framework/tool.h"

namespace tools {

// One catalogue entry of a deferred tool.
struct DeferredToolEntry {
    std::string name;
    std::string description;
    std::vector<std::string> tags;
    nlohmann::json input_schema;
};

// An object {"name", "description", "tags" (optional), "input_schema"} or an
// array of those four in that order.
platform::ReadResult<DeferredToolEntry> read_json(const platform::Json& value,
                                                  std::type_identity<DeferredToolEntry>);

class ToolSearchTool : public Tool {
public:
    explicit ToolSearchTool(std::vector<DeferredToolEntry> catalogue);

    std::string_view name() const override { return "tool_search"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    // Searches the catalogue, plus the entries of a valid "external_deferred"
    // array whose names the catalogue does not hold; never waits.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    std::vector<DeferredToolEntry> catalogue_;
};

}  // namespace tools
