/*
 * Builds a tool's JSON description from its virtual accessors. The optional prompt fields get a
 * key only when the tool returns a value, so an absent field leaves no key rather than a null.
 */
#include "tools/framework/tool.h"

#include <nlohmann/json.hpp>

namespace tools {

nlohmann::json tool_to_schema(const Tool& tool) {
    nlohmann::json schema = {
        {"name", tool.name()},
        {"description", tool.description()},
        {"input_schema", tool.parameters()},
        {"deferred", tool.deferred()},
        {"tags", tool.tags()},
    };
    if (auto snippet = tool.prompt_snippet()) schema["prompt_snippet"] = std::move(*snippet);
    if (auto guidelines = tool.prompt_guidelines()) {
        schema["prompt_guidelines"] = std::move(*guidelines);
    }
    return schema;
}

}  // namespace tools
