/*
 * Routes each plain request through a fixed order of checks and returns its one Response: the
 * profile gate, the two built-in answers "ping" and "version", the five exact permission methods,
 * then the family prefixes of kFamilyRoutes, with anything left answered kUnknownMethod.
 * Permission methods, and families marked needs_security, are refused with kHandlingFailed before
 * their slot is looked at when the context has no SecurityContext. Agent requests take a separate
 * path that sends lines into the request's output channel instead of returning a Response. Both
 * paths only read the MethodTable.
 */
#include "cli-core/handler/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli-core/version.h"

namespace cli_core::handler {
namespace {

// One exact permission method and the refusal text it gets when the context has no
// SecurityContext.
struct PermissionRoute {
    std::string_view method;
    std::string_view missing_context;  // the -3 text without a security context
};

constexpr std::string_view kNoBroker = "permission broker not available";
constexpr std::string_view kNoContext = "security context not available";

// Tried before the family prefixes; a "permission." name not listed here falls through to
// kFamilyRoutes, which has no such prefix, and ends as "unknown method: …".
constexpr std::array<PermissionRoute, 5> kPermissionRoutes = {{
    {"permission.respond", kNoBroker},
    {"permission.set_hold", kNoBroker},
    {"permission.set_yolo_mode", kNoContext},
    {"permission.grant_session", kNoContext},
    {"permission.get_yolo_mode", kNoContext},
}};

// Compared whole and searched linearly, so a new cancellable method must be added by its exact
// name.
constexpr std::array<std::string_view, 13> kCancellableMethods = {
    "ocr.check",
    "ocr.install",
    "ocr.recognize",
    "images.save",
    "images.delete-conversation",
    "tool.execute",
    "session.append",
    "session.append-all",
    "session.delete",
    "session.delete-intent",
    "session.delete-message",
    "session.edit-message",
    "session.save-compaction",
};

// Takes the request by reference because it moves the id out; the caller must return this response
// and not touch request.id afterwards.
Response unknown_method(Request& request) {
    return Response::err(std::move(request.id), kUnknownMethod,
                         "unknown method: " + request.method);
}

// Hands the request to a slot's handler, or answers like an unknown method when the
// slot is still empty.
Response route(const FamilyHandler& handler, Request request, HandlerContext context) {
    // An empty std::function slot counts as no handler, so a family not filled in looks exactly
    // like an unknown name to the client.
    if (!handler) return unknown_method(request);
    return handler(std::move(request), std::move(context));
}

}  // namespace

bool is_streaming_method(std::string_view method) { return method.starts_with("agent."); }

bool is_cancellable_method(std::string_view method) {
    return std::ranges::find(kCancellableMethods, method) != kCancellableMethods.end();
}

Response handle_with_profile(const MethodTable& table, Request request, HandlerContext context) {
    const std::string& method = request.method;
    // The gate runs before "ping" and "version", so a profile that disallows them refuses them
    // too.
    if (!allows_method(context.profile, method)) {
        return Response::err(std::move(request.id), kUnknownMethod,
                             "method is not allowed in cloud profile: " + method);
    }
    if (method == "ping") return Response::ok(std::move(request.id), "pong");
    if (method == "version") return Response::ok(std::move(request.id), kVersion);
    for (const PermissionRoute& permission : kPermissionRoutes) {
        if (method != permission.method) continue;
        // Each method gets its own text: "permission.respond" without a security context answers
        // "permission broker not available", "permission.get_yolo_mode" answers "security context
        // not available".
        if (!context.security) {
            return Response::err(std::move(request.id), kHandlingFailed,
                                 permission.missing_context);
        }
        return route(table.permission(), std::move(request), std::move(context));
    }
    // Every prefix ends in ".", so "session.append" matches only "session." and never a longer
    // family name sharing its start.
    for (const FamilyRoute& family : kFamilyRoutes) {
        if (!method.starts_with(family.prefix)) continue;
        // Of the listed families only "backup." sets needs_security, so only it is refused here.
        if (family.needs_security && !context.security) {
            return Response::err(std::move(request.id), kHandlingFailed, kNoContext);
        }
        return route(table.family(family.family), std::move(request), std::move(context));
    }
    return unknown_method(request);
}

void handle_agent_request(const MethodTable& table, Request request, AgentContext context) {
    if (!allows_method(context.profile, request.method)) {
        context.output.send(response_line(
            Response::err(std::move(request.id), kUnknownMethod,
                          "method is not allowed in cloud profile: " + request.method)));
        return;
    }
    // Stays null for every agent name other than the three listed, which sends it to the error
    // line below.
    const AgentHandler* handler = nullptr;
    if (request.method == "agent.chat" || request.method == "agent.start") {
        handler = &table.agent_chat();
    } else if (request.method == "agent.compact") {
        handler = &table.agent_compact();
    }
    // A name with no route and a registered but empty handler end in the same error line;
    // agent_error_line gets the id without moving it.
    if (handler == nullptr || !*handler) {
        context.output.send(agent_error_line(request.id, kUnknownMethod,
                                             "unknown agent method: " + request.method));
        return;
    }
    (*handler)(std::move(request), std::move(context));
}

}  // namespace cli_core::handler
