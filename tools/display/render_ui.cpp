/*
 * Describes the render_ui tool to the model (a description, a JSON schema for three required
 * string parameters, a prompt snippet and usage guidelines) and executes it. Execution renders
 * nothing: it only checks that "type", "title" and "code" are present as strings. It then returns
 * them as one serialized JSON object in a text result, and whatever consumes the tool result draws
 * it.
 */
#include "tools/display/render_ui.h"

#include <nlohmann/json.hpp>

#include "platform/json_writer.h"
#include "tools/framework/tool_params.h"

namespace tools {

std::string RenderUiTool::description() const {
    return "Render interactive visual content inline in the chat. Use this tool when a visual "
           "representation (chart, diagram, data visualization, interactive widget, styled card, "
           "etc.) would be more effective than plain text. The generated code will be rendered "
           "directly in the conversation.";
}

nlohmann::json RenderUiTool::parameters() const {
    // The enum limits "type" to four values only within this schema, which is all the model is
    // told; the schema itself is a nested nlohmann initializer list.
    return {
        {"type", "object"},
        {"properties",
         {{"type",
           {{"type", "string"},
            {"enum", {"html", "svg", "mermaid", "react"}},
            {"description",
             "The rendering type. \"html\" for complete HTML with inline CSS/JS (most common, use "
             "for charts, interactive widgets, styled cards, data tables). \"svg\" for vector "
             "graphics. \"mermaid\" for flowcharts, sequence diagrams, etc. \"react\" for React "
             "components with hooks."}}},
          {"title",
           {{"type", "string"}, {"description", "A short descriptive title for the visual content."}}},
          {"code",
           {{"type", "string"},
            {"description",
             "The rendering code. For html: a complete HTML fragment (no DOCTYPE/html/body tags "
             "needed, include <style> and <script> inline). For svg: raw SVG markup. For mermaid: "
             "mermaid diagram syntax. For react: a React component using hooks."}}}}},
        {"required", {"type", "title", "code"}}};
}

std::optional<std::string> RenderUiTool::prompt_snippet() const {
    return "Use render_ui to generate inline visual content (charts, diagrams, interactive "
           "widgets) in the chat.";
}

std::optional<std::vector<std::string>> RenderUiTool::prompt_guidelines() const {
    return std::vector<std::string>{
        "Prefer html type for most visualizations — it supports CSS, JS, and external libraries "
        "via CDN",
        "Structure html code as: <style> → content HTML → <script> (so content appears early "
        "during streaming)",
        "For charts, use Chart.js or D3.js loaded from CDN (cdn.jsdelivr.net or unpkg.com)",
        "Keep visualizations self-contained — all styles and scripts inline, no external "
        "dependencies except CDN",
        "Use mermaid type only for flowcharts, sequence diagrams, and other mermaid-specific "
        "diagrams",
        "Use svg type for simple vector graphics that don't need interactivity",
        "Use react type only when the visualization needs React-specific features (hooks, state "
        "management)"};
}

ToolResult RenderUiTool::execute(nlohmann::json input, const platform::CancellationToken*,
                                 const ProgressCallback&) const {
    nlohmann::json result = nlohmann::json::object();
    // Keys are checked in this order, so an input lacking both "title" and "code" is reported as
    // missing "title".
    for (const char* key : {"type", "title", "code"}) {
        const std::string* value = string_param(input, key);
        // A key that string_param does not yield as a string counts as missing, and the first such
        // key ends the call before any output is built.
        if (value == nullptr) return ToolResult::error(std::string("Missing required parameter: ") + key);
        result[key] = *value;
    }
    // Neither the cancellation token nor the progress callback is consulted; the whole call is
    // synchronous and returns a text result on success.
    return ToolResult::text(platform::write_json(result));
}

}  // namespace tools
