#include "cli-core/tool_rpc_broker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace cli_core {
namespace {

ToolRpcResultParams params(std::string id, std::string text) {
    return {std::move(id), tools::ToolResult::text(std::move(text))};
}

TEST(ToolRpcBroker, CountsCallIdsAcrossCopies) {
    ToolRpcBroker broker{OutputChannel()};
    ToolRpcBroker copy = broker;
    EXPECT_EQ(broker.next_call_id(), "toolrpc-1");
    EXPECT_EQ(copy.next_call_id(), "toolrpc-2");
}

TEST(ToolRpcBroker, UpdateKeepsTheCallAndRespondEndsIt) {
    ToolRpcBroker broker{OutputChannel()};
    const PendingToolRpc pending;
    broker.insert("toolrpc-1", pending);
    ASSERT_TRUE(broker.update(params("toolrpc-1", "half")));
    ASSERT_TRUE(broker.update(params("toolrpc-1", "most")));
    ASSERT_TRUE(broker.respond(params("toolrpc-1", "done")));
    EXPECT_EQ(broker.respond(params("toolrpc-1", "again")).error(),
              "unknown tool RPC request: toolrpc-1");
    EXPECT_EQ(broker.update(params("toolrpc-1", "late")).error(),
              "unknown tool RPC request: toolrpc-1");

    EXPECT_EQ(pending.progress.recv(), tools::ToolResult::text("half"));
    EXPECT_EQ(pending.progress.recv(), tools::ToolResult::text("most"));
    EXPECT_EQ(pending.progress.recv(), std::nullopt);
    EXPECT_EQ(pending.result.recv(), tools::ToolResult::text("done"));
    EXPECT_EQ(pending.result.recv(), std::nullopt);
}

TEST(ToolRpcResultParams, ReadsObjectsAndPairs) {
    const nlohmann::json result = {{"content", {{{"type", "text"}, {"text", "hi"}}}}};
    const auto from_object =
        read_tool_rpc_result_params({{"request_id", "toolrpc-3"}, {"result", result}, {"x", 1}});
    ASSERT_TRUE(from_object);
    EXPECT_EQ(from_object->request_id, "toolrpc-3");
    EXPECT_EQ(from_object->result, tools::ToolResult::text("hi"));
    EXPECT_TRUE(read_tool_rpc_result_params(nlohmann::json::array({"toolrpc-3", result})));

    for (const nlohmann::json& bad : {nlohmann::json{{"request_id", "toolrpc-3"}},
                                      nlohmann::json{{"request_id", 3}, {"result", result}},
                                      nlohmann::json::array({"toolrpc-3"}), nlohmann::json("x")}) {
        EXPECT_FALSE(read_tool_rpc_result_params(bad)) << bad.dump();
    }
}

}  // namespace
}  // namespace cli_core
