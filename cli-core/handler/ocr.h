// The "ocr." family: ocr.status, ocr.install, ocr.check and ocr.recognize run the
// ocr tool with the matching action, without a model and without the policy.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "cli-core/handler/method_table.h"
#include "tools/framework/tool_result.h"

namespace cli_core::handler::ocr {

// Answers one request of the family; unknown names with -1 "unknown OCR method: …".
// The context's token stops a running check or recognize. Safe from any thread.
Response handle(Request request, HandlerContext context);

// The params object without "cwd" and with "action" set to `action`; params that are
// absent or not an object give {"action": action}.
nlohmann::json action_params(const Request& request, std::string_view action);

// -3 with the result's text when it is an error, else its text parsed as JSON (-3
// "failed to decode OCR response: …" when it is not JSON).
Response tool_result_to_response(std::optional<std::string> id, const tools::ToolResult& result);

}  // namespace cli_core::handler::ocr
