/*
 * Tests the request dispatcher. handle_with_profile routes a request first by exact method name
 * and then by its family prefix to handlers set in a MethodTable, checking the runtime profile and
 * the context's security on the way. handle_agent_request routes agent methods and writes its
 * answers to an output channel. The handlers are stubs that echo their family and method, so each
 * expected line shows which route was taken.
 */
#include "cli-core/handler/dispatcher.h"

#include <gtest/gtest.h>

namespace cli_core::handler {
namespace {

// Builds a request with no params; the id defaults to r1 and may be nullopt.
Request request(std::string method, std::optional<std::string> id = "r1") {
    return Request{std::move(id), std::move(method), std::nullopt};
}

// A family handler that answers with the method it was given.
FamilyHandler echo(std::string family) {
    // Captures the family name by value so the handler still has it after echo returns.
    return [family](Request req, HandlerContext) {
        return Response::ok(std::move(req.id), family + ":" + req.method);
    };
}

struct Case {
    std::string method;
    bool with_security;
    RuntimeProfile profile;
    std::string expected;  // the whole response line
};

TEST(Dispatcher, RoutesByExactNameThenPrefix) {
    MethodTable table;
    table.set_family(MethodFamily::Backup, echo("backup"));
    table.set_family(MethodFamily::Config, echo("config"));
    table.set_family(MethodFamily::Temporal, echo("temporal"));
    table.set_family(MethodFamily::Tool, echo("tool"));
    table.set_permission(echo("permission"));
    const auto local = RuntimeProfile::Local;
    const auto cloud = RuntimeProfile::Cloud;
    // Traces: ping and version answer with no table entry, and names are case-sensitive. A family
    // needs its dot, as the bare backup shows. permission methods match by exact name, so
    // permission.unknown is refused even with security. respond and set_hold need a permission
    // broker, while get_yolo_mode and backup need a security context. The cloud profile refuses
    // config and backup but lets temporal and tool through, and temporal. with nothing after the
    // dot still reaches its family.
    const std::vector<Case> cases = {
        {"ping", false, local, R"({"id":"r1","result":"pong"})"},
        {"version", false, cloud, R"({"id":"r1","result":"0.2.1"})"},
        {"Ping", false, local,
         R"({"id":"r1","error":{"code":-1,"message":"unknown method: Ping"}})"},
        {"permission.respond", false, local,
         R"({"id":"r1","error":{"code":-3,"message":"permission broker not available"}})"},
        {"permission.set_hold", false, local,
         R"({"id":"r1","error":{"code":-3,"message":"permission broker not available"}})"},
        {"permission.get_yolo_mode", false, local,
         R"({"id":"r1","error":{"code":-3,"message":"security context not available"}})"},
        {"permission.grant_session", true, local,
         R"({"id":"r1","result":"permission:permission.grant_session"})"},
        {"permission.unknown", true, local,
         R"({"id":"r1","error":{"code":-1,"message":"unknown method: permission.unknown"}})"},
        {"backup.list-turns", false, local,
         R"({"id":"r1","error":{"code":-3,"message":"security context not available"}})"},
        {"backup.list-turns", true, local, R"({"id":"r1","result":"backup:backup.list-turns"})"},
        {"backup", true, local,
         R"({"id":"r1","error":{"code":-1,"message":"unknown method: backup"}})"},
        {"config.load", false, local, R"({"id":"r1","result":"config:config.load"})"},
        {"config.load", false, cloud,
         R"({"id":"r1","error":{"code":-1,"message":"method is not allowed in cloud profile: config.load"}})"},
        {"backup.list-turns", false, cloud,
         R"({"id":"r1","error":{"code":-1,"message":"method is not allowed in cloud profile: backup.list-turns"}})"},
        {"temporal.", false, cloud, R"({"id":"r1","result":"temporal:temporal."})"},
        {"tool.list", false, cloud, R"({"id":"r1","result":"tool:tool.list"})"},
        // A family whose handler is not in the table yet answers like an unknown method.
        {"session.list", false, cloud,
         R"({"id":"r1","error":{"code":-1,"message":"unknown method: session.list"}})"},
        {"agent.chat", false, local,
         R"({"id":"r1","error":{"code":-1,"message":"unknown method: agent.chat"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Each case starts with no cancellation token and no security; with_security adds an empty
        // SecurityContext, which is enough to pass the check.
        HandlerContext context{c.profile, std::nullopt, std::nullopt};
        if (c.with_security) context.security = SecurityContext{};
        EXPECT_EQ(response_line(handle_with_profile(table, request(c.method), std::move(context))),
                  c.expected);
    }
}

// An absent id is written as null, and even an empty table answers ping.
TEST(Dispatcher, EchoesAnAbsentIdAsNull) {
    EXPECT_EQ(response_line(handle_with_profile(MethodTable{}, request("ping", std::nullopt), {})),
              R"({"id":null,"result":"pong"})");
}

// The token is cancelled before dispatch, and the handler answers true only if the token it
// receives is present and cancelled.
TEST(Dispatcher, HandsTheCancellationTokenToTheFamily) {
    MethodTable table;
    table.set_family(MethodFamily::Images, [](Request req, HandlerContext context) {
        return Response::ok(std::move(req.id),
                            context.cancel.has_value() && context.cancel->is_cancelled());
    });
    platform::CancellationToken token;
    token.cancel();
    HandlerContext context{RuntimeProfile::Local, token, std::nullopt};
    EXPECT_EQ(response_line(handle_with_profile(table, request("images.save"), std::move(context))),
              R"({"id":"r1","result":true})");
}

// Runs the agent route and returns the lines it sent.
std::vector<std::string> route_agent(const MethodTable& table, Request req,
                                     RuntimeProfile profile) {
    // The route writes into this channel; closing it afterwards makes recv return empty once the
    // buffered lines are read, which ends the loop.
    OutputChannel output;
    handle_agent_request(table, std::move(req),
                         AgentContext{output, {}, ToolRpcBroker(output), profile});
    output.close();
    std::vector<std::string> lines;
    while (auto line = output.recv()) lines.push_back(*line);
    return lines;
}

TEST(AgentRoute, RoutesChatStartAndCompact) {
    MethodTable table;
    // The stub chat handler sends one done event carrying the method, so each line names the
    // method that reached it.
    table.set_agent_chat([](Request req, AgentContext context) {
        context.output.send(event_line(req.id, "done", nlohmann::json(req.method)));
    });
    using Lines = std::vector<std::string>;
    // agent.start reaches the chat handler even in the cloud profile.
    EXPECT_EQ(route_agent(table, request("agent.start"), RuntimeProfile::Cloud),
              Lines{R"({"data":"agent.start","event":"done","id":"r1"})"});
    // agent.compact does not reach the chat handler here; it comes back as an error line with a
    // null id, and the sorted keys put error before id.
    EXPECT_EQ(
        route_agent(table, request("agent.compact", std::nullopt), RuntimeProfile::Local),
        Lines{
            R"({"error":{"code":-1,"message":"unknown agent method: agent.compact"},"id":null})"});
    EXPECT_EQ(
        route_agent(table, request("agent.foo"), RuntimeProfile::Local),
        Lines{R"({"error":{"code":-1,"message":"unknown agent method: agent.foo"},"id":"r1"})"});
}

}  // namespace
}  // namespace cli_core::handler
