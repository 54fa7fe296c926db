// The tool.* methods called through their handler: params errors, profile and guard
// refusals, the listings, and the Cloud profile's consent rules.
#include "cli-core/handler/tool.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "platform/json_reader.h"
#include "testkit/temp_dir.h"

namespace cli_core::handler::tool {
namespace {

using nlohmann::json;

// A tool-level failure is a successful response whose result has one text item and is_error true.
// That differs from a protocol error, which carries a code and a message.
json error_result(const std::string& text) {
    return {{"content", {{{"text", text}, {"type", "text"}}}}, {"is_error", true}};
}

// Every request carries id "7", so each test can check that the id is echoed back. The listing
// cases below expect a default HandlerContext to list the local tool set.
Response call(std::string method, std::optional<json> params, HandlerContext context = {}) {
    return handle_with_profile(Request{"7", std::move(method), std::move(params)},
                               std::move(context));
}

// The response as its line shows it.
json answer(const Response& response) {
    // Flattens both outcomes into one JSON value, so a case can compare protocol errors and
    // results the same way; an absent result becomes null.
    if (response.error)
        return {{"code", response.error->code}, {"message", response.error->message}};
    return response.result.value_or(nullptr);
}

// A set makes the comparison ignore listing order, and it would hide any duplicate names.
std::set<std::string> names(const json& listing) {
    std::set<std::string> found;
    for (const json& tool : listing["tools"]) found.insert(tool["name"].get<std::string>());
    return found;
}

TEST(ToolMethods, ParamsErrorsAndUnknownNames) {
    // Code -2 marks bad params and code -1 an unknown method under tool.*. Under Cloud, even the
    // unknown name "nope" gets the cloud refusal rather than "unknown tool", so the profile check
    // comes before the name lookup. Name matching is case-sensitive ("Read"), and array params
    // have no name at all.
    const HandlerContext cloud{RuntimeProfile::Cloud, std::nullopt, std::nullopt};
    const struct {
        std::string method;
        std::optional<json> params;
        HandlerContext context;
        json expected;
    } cases[] = {
        {"tool.execute", std::nullopt, {}, {{"code", -2}, {"message", "missing params"}}},
        {"tool.execute", json{{"name", 5}}, {}, {{"code", -2}, {"message", "missing params.name"}}},
        {"tool.execute", json::array({"read"}), {}, {{"code", -2}, {"message", "missing params.name"}}},
        {"tool.execute", json{{"name", "nope"}}, {}, {{"code", -2}, {"message", "unknown tool: nope"}}},
        {"tool.execute", json{{"name", "Read"}}, {}, {{"code", -2}, {"message", "unknown tool: Read"}}},
        {"tool.respond", json::object(), {}, {{"code", -1}, {"message", "unknown tool method: tool.respond"}}},
        {"tool.", std::nullopt, {}, {{"code", -1}, {"message", "unknown tool method: tool."}}},
        {"tool.execute", json{{"name", "tool_search"}}, cloud,
         error_result("tool is not allowed in cloud profile: tool_search")},
        {"tool.execute", json{{"name", "python_execute"}}, cloud,
         error_result("tool is not allowed in cloud profile: python_execute")},
        {"tool.execute", json{{"name", "nope"}}, cloud,
         error_result("tool is not allowed in cloud profile: nope")},
        {"tool.execute",
         json{{"name", "run_process"}, {"cwd", "/w"}, {"params", {{"mode", "terminal"}, {"command", "ls"}}}},
         cloud, error_result("run_process terminal mode is not allowed in cloud profile")},
        {"tool.list", json{{"kind", "Static"}}, {},
         {{"code", -2}, {"message", R"(invalid kind: "Static" (expected "static" | "deferred" | "all"))"}}},
        {"tool.list", json{{"kind", "a\"b\\c\n"}}, {},
         {{"code", -2}, {"message", R"(invalid kind: "a\"b\\c\n" (expected "static" | "deferred" | "all"))"}}},
    };
    // The id must echo "7" in every case, whether the outcome is a protocol error or a tool-level
    // result.
    for (const auto& c : cases) {
        const Response response = call(c.method, c.params, c.context);
        EXPECT_EQ(response.id, "7");
        EXPECT_EQ(answer(response), c.expected) << c.method << " " << (c.params ? c.params->dump() : "");
    }
}

TEST(ToolMethods, ListsByKindUnderEachProfile) {
    // Cloud exposes these nine tools. Local static adds four more, and ocr is the only deferred
    // tool, so "all" under Local is 14 names.
    const std::set<std::string> cloud_tools = {"ls",   "read",      "edit",       "glob",       "grep",
                                               "write", "web_fetch", "web_search", "run_process"};
    std::set<std::string> local_static = cloud_tools;
    local_static.insert({"python_execute", "tool_search", "render_ui", "preview_media"});
    std::set<std::string> local_tools = local_static;
    local_tools.insert("ocr");
    const HandlerContext cloud{RuntimeProfile::Cloud, std::nullopt, std::nullopt};
    const struct {
        std::optional<json> params;
        HandlerContext context;
        std::string kind;
        std::set<std::string> tools;
    } cases[] = {
        {std::nullopt, {}, "all", local_tools},
        {json{{"kind", 5}}, {}, "all", local_tools},
        {json{{"kind", "static"}}, {}, "static", local_static},
        {json{{"kind", "deferred"}}, {}, "deferred", {"ocr"}},
        {json{{"kind", "all"}}, cloud, "all", cloud_tools},
        {json{{"kind", "deferred"}}, cloud, "deferred", {}},
    };
    for (const auto& c : cases) {
        const json listing = answer(call("tool.list", c.params, c.context));
        ASSERT_TRUE(listing.is_object()) << listing.dump();
        EXPECT_EQ(listing["kind"], c.kind);
        EXPECT_EQ(names(listing), c.tools) << listing.dump();
        // total must equal the number of listed entries for every kind and profile.
        EXPECT_EQ(listing["total"], listing["tools"].size());
    }
    // Every schema in the default listing must carry input_schema, description, deferred and tags,
    // whatever the tool.
    const json listing = answer(call("tool.list", std::nullopt));
    for (const json& schema : listing["tools"]) {
        EXPECT_TRUE(schema.contains("input_schema") && schema.contains("description") &&
                    schema.contains("deferred") && schema.contains("tags"))
            << schema.dump();
    }
}

TEST(ToolMethods, RunsWithoutASecurityContextInTheRequestsWorkingDirectory) {
    const testkit::TempDir dir;
    const std::string cwd = dir.path().string();
    const json written = answer(call(
        "tool.execute", json{{"name", "write"}, {"cwd", cwd}, {"params", {{"file_path", "a.txt"}, {"content", "hi"}}}}));
    ASSERT_EQ(written["is_error"], false) << written.dump();
    const json read = answer(call("tool.execute", json{{"name", "ls"}, {"cwd", cwd}}));
    EXPECT_EQ(read["is_error"], false) << read.dump();
    // ls sees the file written by the earlier call, which shows both calls used the same cwd.
    EXPECT_NE(read["content"][0]["text"].get<std::string>().find("a.txt"), std::string::npos)
        << read.dump();
    // params.params absent is an empty object: read then reports its own missing field.
    const json bare = answer(call("tool.execute", json{{"name", "read"}, {"cwd", cwd}}));
    EXPECT_EQ(bare["is_error"], true) << bare.dump();
}

TEST(ToolMethods, CancelledRequestDoesNotRunItsTool) {
    const testkit::TempDir dir;
    const platform::CancellationToken cancel;
    // The token is cancelled before the call, so the handler must refuse before the tool starts.
    // The missing file below proves write never ran.
    cancel.cancel();
    const json result = answer(call("tool.execute",
                                    json{{"name", "write"}, {"cwd", dir.path().string()},
                                         {"params", {{"file_path", "a.txt"}, {"content", "x"}}}},
                                    HandlerContext{RuntimeProfile::Local, cancel, std::nullopt}));
    EXPECT_EQ(result, error_result("Tool execution cancelled"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.txt"));
}

TEST(ToolMethods, CloudAutoApprovalOfDirectProcesses) {
    const struct {
        json params;
        bool expected;
    } cases[] = {
        {json::object(), true},
        {json{{"mode", "direct"}}, true},
        {json{{"mode", 1}}, true},
        {json::array(), true},
        {json{{"mode", "terminal"}}, false},
        {json{{"mode", "Direct"}}, false},
        {json{{"mode", ""}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(should_auto_allow_cloud_tool(RuntimeProfile::Cloud, "run_process", c.params), c.expected)
            << c.params.dump();
        // Under the Local profile, run_process is never auto-approved, whatever its params.
        EXPECT_FALSE(should_auto_allow_cloud_tool(RuntimeProfile::Local, "run_process", c.params));
    }
    // Auto-approval applies to run_process alone; other tools such as write are not auto-approved
    // even under Cloud.
    EXPECT_FALSE(should_auto_allow_cloud_tool(RuntimeProfile::Cloud, "write", json::object()));
}

// Under Cloud a plain ask for a direct process runs unasked; a dangerous one always asks.
TEST(ToolMethods, CloudAsksOnlyForDangerousDirectProcesses) {
    const testkit::TempDir dir;
    const std::string ws = dir.path().string();
    const OutputChannel output;
    // The security context writes its permission requests to output, so the test can read them and
    // play the user.
    const SecurityContext security = SecurityContext::create(output);
    const HandlerContext cloud{RuntimeProfile::Cloud, std::nullopt, security};
    const json plain = answer(call(
        "tool.execute",
        json{{"name", "run_process"}, {"cwd", ws}, {"workspace", ws},
             {"params", {{"mode", "direct"}, {"program", "echo"}, {"args", {"hi"}}}}},
        cloud));
    // The plain echo call finished without a prompt, so nothing from it is waiting on output.
    EXPECT_EQ(plain["is_error"], false) << plain.dump();

    // The dangerous call blocks until its permission request is resolved, so it runs on another
    // thread while this one answers.
    auto dangerous = std::async(std::launch::async, [&] {
        return answer(call("tool.execute",
                           json{{"name", "run_process"}, {"cwd", ws}, {"workspace", ws},
                                {"params", {{"mode", "direct"}, {"program", "rm"}, {"args", {"x"}}}}},
                           cloud));
    });
    const auto line = output.recv();
    ASSERT_TRUE(line) << "only the dangerous call asks";
    const json event = platform::parse_json(*line).value_or(nullptr);
    EXPECT_EQ(event["event"], "permission_request");
    EXPECT_EQ(event["data"]["dangerous"], true);
    // A dangerous request gets a 10-second countdown and cannot be granted for the whole session.
    EXPECT_EQ(event["data"]["countdown_seconds"], 10);
    EXPECT_EQ(event["data"]["allow_session_scope"], false);
    // The decision is matched to the request by the event's id. Denying makes the tool result a
    // Permission denied error that carries the request's own reason text.
    ASSERT_TRUE(security.permission_broker->resolve({event["id"], "deny", std::nullopt}));
    EXPECT_EQ(dangerous.get(),
              error_result("Permission denied: " + event["data"]["reason"].get<std::string>()));
}

}  // namespace
}  // namespace cli_core::handler::tool
