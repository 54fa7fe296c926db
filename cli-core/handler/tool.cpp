/*
 * Implements the tool methods. tool.execute reads the call from its params, checks it with the
 * guard, builds a fresh registry (with a workspace checkpoint when there is a security context and
 * a workspace), finds the tool, asks the policy and possibly the user, checks cancellation again
 * and only then runs it. tool.list builds a registry for the profile and returns one of three
 * schema views chosen from a table. Refusals and cancellations are successful responses holding
 * error tool results, while bad params and unknown tools are protocol errors.
 */
#include "cli-core/handler/tool.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "cli-core/handler/request_params.h"
#include "cli-core/handler/tool_registry_builder.h"
#include "platform/debug_quoted.h"
#include "platform/log.h"
#include "tools/policy/engine.h"

namespace cli_core::handler::tool {
namespace {

constexpr std::string_view kLogTarget = "cli_core::tool";
constexpr std::string_view kDefaultReason = "Tool execution requires confirmation";
// Only dangerous asks carry this countdown; ordinary asks carry none.
constexpr std::uint32_t kDangerousCountdownSeconds = 10;
constexpr std::string_view kCancelled = "Tool execution cancelled";

using tools::policy::PolicyDecision;

// One "tool.execute" request as read from its params.
struct ExecuteCall {
    std::string name;
    nlohmann::json params;
    std::string cwd;
    std::optional<std::string> workspace;
    std::optional<std::string> runtime_cwd;
    std::optional<std::string> session_id;
};

// An allow for the rest of the call's session. A call without a session gets none: the
// grant would reach every other call that carries no session id.
void grant_for_session(const ExecuteCall& call, tools::policy::PolicyEngine& policy) {
    if (!call.session_id) return;
    std::string pattern = policy.session_grant_pattern(call.name, call.params, call.cwd);
    // An empty pattern from the policy falls back to the wildcard "*" for this session's grant.
    if (pattern.empty()) pattern = "*";
    policy.grant_session(call.session_id, policy.session_grant_subject(call.name, call.params),
                         std::move(pattern), PolicyDecision::Allow);
}

// Asks the user; the refusal text, or none when the call may run. The wait ends with the
// answer, the broker's timeout or the request's token; a cancelled wait is withdrawn from
// the broker and refused as cancelled.
std::optional<std::string> ask_user(const ExecuteCall& call, const SecurityContext& security,
                                    const platform::CancellationToken& cancel, bool dangerous,
                                    const std::string& reason) {
    // The last flag is !dangerous, so ordinary asks carry true there and dangerous ones false.
    PermissionRequest request{call.name,
                              call.params,
                              reason,
                              call.session_id,
                              dangerous,
                              dangerous ? std::optional(kDangerousCountdownSeconds) : std::nullopt,
                              !dangerous};
    const PermissionOutcome outcome =
        security.permission_broker->request_permission(request, cancel);
    // Cancellation is checked before the outcome, so a wait the token ended is refused as
    // cancelled even if an approval came back.
    if (cancel.is_cancelled()) return std::string(kCancelled);
    if (!outcome.approved) return "Permission denied: " + reason;
    // Only a non-dangerous approval scoped "session" records a grant; dangerous approvals never
    // record one.
    if (!dangerous && outcome.scope == "session") grant_for_session(call, *security.policy_engine);
    return std::nullopt;
}

// The policy's verdict on the call, with the user's consent where it asks for it.
// `context` holds a security context.
std::optional<std::string> permission_refusal(const ExecuteCall& call,
                                              const HandlerContext& context) {
    const SecurityContext& security = *context.security;
    // A request without a token waits on a default-constructed token instead.
    const platform::CancellationToken cancel = context.cancel.value_or(platform::CancellationToken());
    const tools::policy::PolicyEvaluation evaluation = security.policy_engine->evaluate_for_session(
        call.name, call.params, call.session_id, call.workspace, call.cwd);
    // One reason serves every branch; a Deny with no policy reason reads "Permission denied: Tool
    // execution requires confirmation".
    const std::string reason = evaluation.reason.value_or(std::string(kDefaultReason));
    switch (evaluation.decision) {
        case PolicyDecision::Allow:
            return std::nullopt;
        case PolicyDecision::Deny:
            return "Permission denied: " + reason;
        case PolicyDecision::Ask:
            // The Cloud bypass is consulted only for Ask, never for AskDangerous.
            if (should_auto_allow_cloud_tool(context.profile, call.name, call.params)) {
                platform::log_event(platform::LogLevel::info, kLogTarget,
                                    "cloud profile auto-approved tool.execute",
                                    {{"tool", call.name}});
                return std::nullopt;
            }
            return ask_user(call, security, cancel, false, reason);
        case PolicyDecision::AskDangerous:
            return ask_user(call, security, cancel, true, reason);
    }
    // Reached only for a decision outside the four cases, which is treated as a denial.
    return "Permission denied: " + reason;
}

Response run(const tools::Tool& tool, ExecuteCall call,
             const std::optional<platform::CancellationToken>& cancel,
             std::optional<std::string> id) {
    platform::log_event(platform::LogLevel::info, kLogTarget, "tool.execute start",
                        {{"tool", call.name}, {"cwd", call.cwd}});
    // The token is passed as a pointer, null when the request has none.
    const tools::ToolResult result =
        tool.execute(std::move(call.params), cancel ? &*cancel : nullptr, {});
    platform::log_event(platform::LogLevel::debug, kLogTarget, "tool.execute done",
                        {{"tool", call.name}, {"is_error", result.is_error ? "true" : "false"}});
    // A failing tool still gives a successful response; its error state travels in the result
    // JSON.
    return Response::ok(std::move(id), tools::to_json(result));
}

using SchemaList = std::vector<nlohmann::json> (tools::ToolRegistry::*)() const;

struct ListKind {
    std::string_view kind;
    SchemaList schemas;
};

// Maps each tool.list kind to the registry member that returns that schema view.
constexpr std::array<ListKind, 3> kListKinds = {{
    {"all", &tools::ToolRegistry::to_schemas},
    {"static", &tools::ToolRegistry::to_static_schemas},
    {"deferred", &tools::ToolRegistry::to_deferred_schemas},
}};

Response cmd_list(Request request, RuntimeProfile profile) {
    const std::string kind = RequestParams(request.params).text("kind").value_or("all");
    // Matches on the projected kind name, exactly: "deferred" selects the third entry, while
    // "Static" matches none and gets the invalid-kind error.
    const auto selected = std::ranges::find(kListKinds, kind, &ListKind::kind);
    if (selected == kListKinds.end()) {
        return Response::err(std::move(request.id), kInvalidRequest,
                             "invalid kind: " + platform::debug_quoted(kind) +
                                 R"( (expected "static" | "deferred" | "all"))");
    }
    // Built with no checkpoint and the context's profile, so the list shows only the tools that
    // profile allows.
    const tools::ToolRegistry registry =
        build_registry(resolve_cwd(request), resolve_workspace(request),
                       resolve_runtime_cwd(request), nullptr, profile);
    const std::vector<nlohmann::json> schemas = (registry.*selected->schemas)();
    return Response::ok(std::move(request.id),
                        nlohmann::json{{"kind", kind}, {"tools", schemas}, {"total", schemas.size()}});
}

}  // namespace

Response handle_with_profile(Request request, HandlerContext context) {
    if (request.method == "tool.execute") return cmd_execute(std::move(request), context);
    if (request.method == "tool.list") return cmd_list(std::move(request), context.profile);
    return Response::err(std::move(request.id), kUnknownMethod,
                         "unknown tool method: " + request.method);
}

Response cmd_execute(Request request, const HandlerContext& context) {
    const RequestParams params(request.params);
    // Absent params is an error, while a missing "params" field below defaults to an empty object.
    if (!params.present()) return missing_params(request);
    std::optional<std::string> name = params.text("name");
    if (!name) return missing_param(request, "name");
    const nlohmann::json* tool_params = params.find("params");
    ExecuteCall call{std::move(*name),
                     tool_params != nullptr ? *tool_params : nlohmann::json::object(),
                     resolve_cwd(request),
                     resolve_workspace(request),
                     resolve_runtime_cwd(request),
                     resolve_session_id(request)};

    // Without a workspace the guard uses cwd in its place. The guard runs before any registry or
    // checkpoint is made, so a rejected call creates neither.
    const ToolExecutionGuard guard(call.cwd, call.workspace.value_or(call.cwd), context.profile);
    if (GuardResult allowed = guard.validate(call.name, call.params); !allowed)
        return tool_result_response(std::move(request.id), std::move(allowed.error()));

    std::shared_ptr<tools::backup::BackupManager> checkpoint;
    // A checkpoint is made only when both a security context and a workspace exist; otherwise the
    // registry gets a null manager.
    if (context.security && call.workspace)
        checkpoint = context.security->ensure_backup(*call.workspace);
    const tools::ToolRegistry registry = build_registry(call.cwd, call.workspace, call.runtime_cwd,
                                                        std::move(checkpoint), context.profile);
    const std::shared_ptr<const tools::Tool> tool = registry.get(call.name);
    // The lookup is in the profile-filtered registry, so a tool the profile drops is reported here
    // as unknown.
    if (!tool) return Response::err(std::move(request.id), kInvalidRequest, "unknown tool: " + call.name);

    if (context.security) {
        // Any refusal text, whether from the policy or the user, becomes an error tool result
        // rather than a protocol error.
        if (auto refusal = permission_refusal(call, context))
            return tool_result_response(std::move(request.id), std::move(*refusal));
    }
    // Consent may arrive after the host cancelled the request: the tool must not run then.
    if (context.cancel && context.cancel->is_cancelled())
        return tool_result_response(std::move(request.id), std::string(kCancelled));
    // The call is moved into run, so it must not be used after this line.
    return run(*tool, std::move(call), context.cancel, std::move(request.id));
}

bool should_auto_allow_cloud_tool(RuntimeProfile profile, std::string_view tool_name,
                                  const nlohmann::json& tool_params) {
    // Any profile other than Cloud, or any tool other than run_process, is never auto-approved.
    if (profile != RuntimeProfile::Cloud || tool_name != "run_process") return false;
    if (!tool_params.is_object()) return true;
    const auto mode = tool_params.find("mode");
    // Examples: {} and {"mode":5} give true, {"mode":"direct"} gives true, {"mode":"shell"} gives
    // false.
    return mode == tool_params.end() || !mode->is_string() || mode->get<std::string>() == "direct";
}

Response tool_result_response(std::optional<std::string> id, std::string message) {
    return Response::ok(std::move(id), tools::to_json(tools::ToolResult::error(std::move(message))));
}

std::string resolve_cwd(const Request& request) {
    if (std::optional<std::string> cwd = RequestParams(request.params).text("cwd")) return *cwd;
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    // A current directory that cannot be read falls back to ".".
    return error ? "." : current.string();
}

std::optional<std::string> resolve_workspace(const Request& request) {
    return RequestParams(request.params).text("workspace");
}

std::optional<std::string> resolve_runtime_cwd(const Request& request) {
    return RequestParams(request.params).text("runtime_cwd");
}

std::optional<std::string> resolve_session_id(const Request& request) {
    return RequestParams(request.params).text("session_id");
}

}  // namespace cli_core::handler::tool
