// The interface every model-callable tool implements, and its JSON description.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/framework/tool_result.h"

namespace platform {
class CancellationToken;
}

namespace tools {

// Called from within a running call, any number of times, with a partial result.
using ProgressCallback = std::function<void(const ToolResult&)>;

// A tool describes itself and runs calls. Tools are shared between tasks and several
// calls of one tool may run at once, so every operation is const and a tool with
// mutable state guards it itself.
class Tool {
public:
    virtual ~Tool() = default;

    // Owned by the tool; valid as long as the tool lives.
    virtual std::string_view name() const = 0;
    virtual std::string description() const = 0;
    // The JSON Schema of the input.
    virtual nlohmann::json parameters() const = 0;
    // True: not offered to the model directly, only listed in the deferred catalogue.
    virtual bool deferred() const { return false; }
    // Keywords for the catalogue search.
    virtual std::vector<std::string> tags() const { return {}; }
    // Listed after the tool's name in the system prompt's tool guidelines.
    virtual std::optional<std::string> prompt_snippet() const { return std::nullopt; }
    virtual std::optional<std::vector<std::string>> prompt_guidelines() const {
        return std::nullopt;
    }

    // Runs one call on the calling thread and always ends in a result: failures are
    // results with `is_error` set. `cancel`, when not null, asks the tool to stop
    // early (a tool that hands it to another thread copies it); `progress`, when
    // non-empty, receives partial results.
    virtual ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                               const ProgressCallback& progress) const = 0;
};

// {"deferred", "description", "input_schema", "name", "tags"} plus "prompt_snippet"
// and "prompt_guidelines" when the tool has them.
nlohmann::json tool_to_schema(const Tool& tool);

}  // namespace tools
