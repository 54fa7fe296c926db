/*
 * Maps each of the four OCR methods to an OcrTool action, builds the tool's input from the request
 * params, runs the tool in the directory that tool::resolve_cwd gives, and turns the tool's text
 * result into a Response. Only "recognize" has a param checked before the tool runs; any other
 * check is left to the tool.
 */
#include "cli-core/handler/ocr.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "cli-core/handler/request_params.h"
#include "cli-core/handler/tool.h"
#include "platform/json_reader.h"
#include "tools/ocr/ocr_tool.h"

namespace cli_core::handler::ocr {
namespace {

// Each method name with the tool action it runs; looked up linearly by the name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kActions = {{
    {"ocr.status", "status"},
    {"ocr.install", "install"},
    {"ocr.check", "check"},
    {"ocr.recognize", "recognize"},
}};

}  // namespace

nlohmann::json action_params(const Request& request, std::string_view action) {
    nlohmann::json input = nlohmann::json::object();
    // Params that are not an object are dropped entirely instead of being refused.
    if (request.params && request.params->is_object()) {
        input = *request.params;
        // The tool gets its directory from its constructor, so "cwd" is not passed on as input.
        input.erase("cwd");
    }
    // Set after the copy, so a caller's own "action" is overwritten: {"path": "a.png", "cwd":
    // "/x", "action": "y"} for "ocr.recognize" becomes {"path": "a.png", "action": "recognize"}.
    input["action"] = action;
    return input;
}

Response tool_result_to_response(std::optional<std::string> id, const tools::ToolResult& result) {
    const std::string text = tools::joined_text(result);
    // An error result's text becomes the message unparsed.
    if (result.is_error) return Response::err(std::move(id), kHandlingFailed, text);
    // A successful result must be JSON text; its parsed value is the reply.
    auto value = platform::parse_json(text);
    if (!value)
        return Response::err(std::move(id), kHandlingFailed,
                             "failed to decode OCR response: " + value.error().message);
    return Response::ok(std::move(id), std::move(*value));
}

Response handle(Request request, HandlerContext context) {
    const auto found = std::ranges::find(kActions, request.method, &std::pair<std::string_view, std::string_view>::first);
    if (found == kActions.end())
        return Response::err(std::move(request.id), kUnknownMethod,
                             "unknown OCR method: " + request.method);
    const std::string_view action = found->second;
    // Only the presence of "path" is checked here; its value is left to the tool.
    if (action == "recognize" && RequestParams(request.params).find("path") == nullptr)
        return missing_param(request, "path");
    const tools::OcrTool tool(tool::resolve_cwd(request));
    const auto result = tool.execute(action_params(request, action),
                                     context.cancel ? &*context.cancel : nullptr, {});
    return tool_result_to_response(std::move(request.id), result);
}

}  // namespace cli_core::handler::ocr
