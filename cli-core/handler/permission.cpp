/*
 * Routes each permission.* request by exact method name to one of five handlers, and answers any
 * other name with the unknown-method code. Each handler goes through with_params, which reads the
 * params into one of the small structs below, or into PermissionResponseData, and wraps the
 * lambda's JSON in an ok answer. respond and set_hold act on the PermissionBroker; set_yolo_mode,
 * grant_session and get_yolo_mode act on the PolicyEngine. Both come from the security context in
 * the handler context.
 */
#include "cli-core/handler/permission.h"

#include <array>
#include <functional>
#include <nlohmann/json.hpp>

#include "cli-core/handler/request_params.h"
#include "platform/record_form.h"

namespace cli_core::handler::permission {
namespace {

// Both fields are required by its form, so a missing "held" is a read error rather than false.
struct HoldParams {
    std::string request_id;
    bool held = false;
};

struct YoloModeParams {
    std::string session_id;
    bool enabled = false;
};

struct GrantSessionParams {
    std::string session_id;
    std::string subject;
    std::string pattern;
};

struct SessionParams {
    std::string session_id;
};

using platform::required_field;

// The std::type_identity tag argument selects which overload applies for each struct, so one
// function name serves all four param types; each form is a static constexpr built once.
platform::ReadResult<HoldParams> read_json(const platform::Json& value,
                                           std::type_identity<HoldParams>) {
    static constexpr platform::RecordForm form{
        "struct Params", required_field("request_id", &HoldParams::request_id),
        required_field("held", &HoldParams::held)};
    return form.read(value);
}

platform::ReadResult<YoloModeParams> read_json(const platform::Json& value,
                                               std::type_identity<YoloModeParams>) {
    static constexpr platform::RecordForm form{
        "struct Params", required_field("session_id", &YoloModeParams::session_id),
        required_field("enabled", &YoloModeParams::enabled)};
    return form.read(value);
}

platform::ReadResult<GrantSessionParams> read_json(const platform::Json& value,
                                                   std::type_identity<GrantSessionParams>) {
    static constexpr platform::RecordForm form{
        "struct Params", required_field("session_id", &GrantSessionParams::session_id),
        required_field("subject", &GrantSessionParams::subject),
        required_field("pattern", &GrantSessionParams::pattern)};
    return form.read(value);
}

platform::ReadResult<SessionParams> read_json(const platform::Json& value,
                                              std::type_identity<SessionParams>) {
    static constexpr platform::RecordForm form{
        "struct Params", required_field("session_id", &SessionParams::session_id)};
    return form.read(value);
}

// Reads the request's params as P and answers with `answer`, or -2 "missing params" /
// -2 `prefix` + the reader's message.
template <class P>
Response with_params(Request& request, std::string_view prefix,
                     const std::function<nlohmann::json(P)>& answer) {
    // Only an absent params is caught here; params that are present but JSON null go on to the
    // reader and come back as a read error with the prefix.
    if (!request.params) return missing_params(request);
    platform::ReadResult<P> params = platform::read_value<P>(*request.params);
    if (!params) {
        return Response::err(std::move(request.id), kInvalidRequest,
                             std::string(prefix) + params.error());
    }
    // The parsed struct is moved into `answer`, and the request id is moved into the response, so
    // the request is spent after this call.
    return Response::ok(std::move(request.id), answer(std::move(*params)));
}

// Shared by the three PolicyEngine methods; the two broker methods use their own prefixes.
constexpr std::string_view kInvalidParams = "invalid params: ";

Response handle_respond(Request request, PermissionBroker& broker) {
    return with_params<PermissionResponseData>(
        request, "invalid permission response: ", [&](PermissionResponseData data) {
            // Whatever text arrives is collapsed to one of two words: "allow" when
            // parse_decision's result tests true, "deny" in every other case.
            data.decision = cli_core::permission::parse_decision(data.decision) ? "allow" : "deny";
            // Only "session" and "once" survive; any other scope text becomes unset, and an unset
            // scope stays unset.
            if (data.scope != "session" && data.scope != "once") data.scope.reset();
            // The answer reports broker.resolve's own result under "resolved".
            return nlohmann::json{{"resolved", broker.resolve(std::move(data))}};
        });
}

// The answer reports whether the broker's set_hold changed anything, under "updated".
Response handle_set_hold(Request request, PermissionBroker& broker) {
    return with_params<HoldParams>(request, "invalid permission hold params: ",
                                   [&](HoldParams params) {
                                       return nlohmann::json{
                                           {"updated", broker.set_hold(params.request_id,
                                                                       params.held)}};
                                   });
}

Response handle_set_yolo_mode(Request request, tools::policy::PolicyEngine& policy) {
    return with_params<YoloModeParams>(request, kInvalidParams, [&](YoloModeParams params) {
        // The answer echoes the requested value; it does not read the state back from the engine.
        policy.set_yolo_mode(params.session_id, params.enabled);
        return nlohmann::json{{"enabled", params.enabled}};
    });
}

Response handle_grant_session(Request request, tools::policy::PolicyEngine& policy) {
    return with_params<GrantSessionParams>(request, kInvalidParams, [&](GrantSessionParams params) {
        // A grant made here is always an Allow decision, and the answer is always {"granted":
        // true} once the params parse.
        policy.grant_session(params.session_id, std::move(params.subject),
                             std::move(params.pattern), tools::policy::PolicyDecision::Allow);
        return nlohmann::json{{"granted", true}};
    });
}

Response handle_get_yolo_mode(Request request, tools::policy::PolicyEngine& policy) {
    return with_params<SessionParams>(request, kInvalidParams, [&](SessionParams params) {
        // Reads the engine's current state for the session; nothing is changed.
        return nlohmann::json{{"enabled", policy.is_yolo_mode(params.session_id)}};
    });
}

}  // namespace

Response handle(Request request, HandlerContext context) {
    // Dereferenced without a check, so this handler must only be reached with a security context,
    // and the broker and engine it holds must be set.
    const SecurityContext& security = *context.security;
    const std::string& method = request.method;
    if (method == "permission.respond")
        return handle_respond(std::move(request), *security.permission_broker);
    if (method == "permission.set_hold")
        return handle_set_hold(std::move(request), *security.permission_broker);
    if (method == "permission.set_yolo_mode")
        return handle_set_yolo_mode(std::move(request), *security.policy_engine);
    if (method == "permission.grant_session")
        return handle_grant_session(std::move(request), *security.policy_engine);
    if (method == "permission.get_yolo_mode")
        return handle_get_yolo_mode(std::move(request), *security.policy_engine);
    // Method names are compared exactly, so a name with a different letter case falls here.
    return Response::err(std::move(request.id), kUnknownMethod, "unknown method: " + method);
}

}  // namespace cli_core::handler::permission
