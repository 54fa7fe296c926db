/*
 * Tests build_bridge_rpc_tool, which turns a JSON tool declaration into a tool whose execute is
 * answered by the host. The first test reads each declared key on its own. A key of the wrong type
 * falls back to its default instead of refusing the whole declaration. A declaration that is not
 * an object, or has no string name, yields no tool. The second test runs execute on another
 * thread, reads the tool.execute event written to the output channel and completes the call
 * through the broker's respond.
 */
#include "cli-core/bridge_rpc_tool.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

namespace cli_core {
namespace {

using nlohmann::json;

// Expected accessor values for one declaration; snippet and guidelines are optional, and the cases
// expect nullopt when the key is absent, mistyped or holds no strings.
struct Declared {
    std::string name;
    std::string description;
    json parameters;
    bool deferred = false;
    std::vector<std::string> tags;
    std::optional<std::string> snippet;
    std::optional<std::vector<std::string>> guidelines;
};

// The parameters expected when a declaration gives none: an object schema with no properties.
const json kEmptySchema = {{"type", "object"}, {"properties", json::object()}};

TEST(BridgeRpcTool, ReadsTheDeclarationKeyByKey) {
    // Traces: an input_schema of null wins over parameters, so parameters() is null; non-string
    // entries in tags and prompt_guidelines are skipped, so {"one",2,"two"} gives {"one","two"},
    // while {1,2} leaves no strings and guidelines stay nullopt; tags given as the string "x" give
    // no tags; an empty name is accepted.
    const std::vector<std::pair<json, Declared>> cases = {
        {{{"name", "only"}}, {"only", "", kEmptySchema, false, {}, {}, {}}},
        {{{"name", ""}, {"description", 7}, {"deferred", "yes"}}, {"", "", kEmptySchema, false, {}, {}, {}}},
        {{{"name", "s"}, {"input_schema", nullptr}, {"parameters", {{"type", "object"}}}}, {"s", "", nullptr, false, {}, {}, {}}},
        {{{"name", "p"}, {"parameters", {{"type", "object"}}}}, {"p", "", {{"type", "object"}}, false, {}, {}, {}}},
        {{{"name", "full"},
          {"description", "Opens a file"},
          {"deferred", true},
          {"tags", {"a", 1, "b"}},
          {"prompt_snippet", "open files"},
          {"prompt_guidelines", {"one", 2, "two"}}},
         {"full", "Opens a file", kEmptySchema, true, {"a", "b"}, "open files",
          std::vector<std::string>{"one", "two"}}},
        {{{"name", "g"}, {"prompt_guidelines", json::array()}, {"tags", "x"}}, {"g", "", kEmptySchema, false, {}, {}, {}}},
        {{{"name", "n"}, {"prompt_guidelines", {1, 2}}}, {"n", "", kEmptySchema, false, {}, {}, {}}},
    };
    for (const auto& [declaration, expected] : cases) {
        const auto tool = build_bridge_rpc_tool(declaration, "chat", ToolRpcBroker(OutputChannel()));
        ASSERT_TRUE(tool) << declaration.dump();
        EXPECT_EQ(tool->name(), expected.name) << declaration.dump();
        EXPECT_EQ(tool->description(), expected.description) << declaration.dump();
        EXPECT_EQ(tool->parameters(), expected.parameters) << declaration.dump();
        EXPECT_EQ(tool->deferred(), expected.deferred) << declaration.dump();
        EXPECT_EQ(tool->tags(), expected.tags) << declaration.dump();
        EXPECT_EQ(tool->prompt_snippet(), expected.snippet) << declaration.dump();
        EXPECT_EQ(tool->prompt_guidelines(), expected.guidelines) << declaration.dump();
    }
    // None of these has a string name at the top level (numeric name, no name, a bare string, an
    // array), so each yields no tool.
    for (const json& no_tool : {json{{"name", 5}}, json{{"description", "x"}}, json("name"),
                                json::array({"name"})}) {
        EXPECT_FALSE(build_bridge_rpc_tool(no_tool, "chat", ToolRpcBroker(OutputChannel())))
            << no_tool.dump();
    }
}

TEST(BridgeRpcTool, ExecuteIsAHostCallUnderTheChatRequestId) {
    const OutputChannel output;
    ToolRpcBroker broker(output);
    const auto tool = build_bridge_rpc_tool({{"name", "pick_file"}}, "chat-7", broker);
    ASSERT_TRUE(tool);
    // The result is read only after the test has answered as the host, so execute runs on its own
    // thread.
    auto result = std::async(std::launch::async, [&] {
        return tool->execute({{"filter", "*.png"}}, nullptr, {});
    });
    // The broker's first request id is toolrpc-1, the event is addressed to the chat request id
    // chat-7, and keys come out sorted.
    EXPECT_EQ(output.recv(),
              R"({"data":{"name":"pick_file","params":{"filter":"*.png"},"request_id":"toolrpc-1"},)"
              R"("event":"tool.execute","id":"chat-7"})");
    // respond succeeds because toolrpc-1 is still pending, and its result becomes what execute
    // returns.
    ASSERT_TRUE(broker.respond({"toolrpc-1", tools::ToolResult::text("/tmp/a.png")}));
    EXPECT_EQ(result.get(), tools::ToolResult::text("/tmp/a.png"));
}

}  // namespace
}  // namespace cli_core
