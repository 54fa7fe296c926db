// The tool "render_ui": hands code for a visual (HTML, SVG, a mermaid diagram or a
// React component) to the host, which renders it inline in the chat.
#pragma once

#include "tools/framework/tool.h"

namespace tools {

class RenderUiTool : public Tool {
public:
    std::string_view name() const override { return "render_ui"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    std::optional<std::string> prompt_snippet() const override;
    std::optional<std::vector<std::string>> prompt_guidelines() const override;
    // Answers {"code", "title", "type"} compactly; any "type" string passes.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;
};

}  // namespace tools
