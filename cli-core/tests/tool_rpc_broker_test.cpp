/*
 * Tests ToolRpcBroker, which hands tool calls to a host as tool.execute events on an OutputChannel
 * and waits for update and respond messages keyed by request id. HostCall runs request on a worker
 * thread, so the test thread can act as the host: it reads the announced event, then feeds
 * progress and a final result. Other tests cover the call-id counter shared across broker copies,
 * a single tool.cancel on cancellation, and a replaced pending entry ending the wait with an
 * error. The last test reads result params from an object or from an [id, result] pair.
 */
#include "cli-core/tool_rpc_broker.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "platform/cancellation_token.h"

namespace cli_core {
namespace {

// Wraps a plain text result under the given request id, the shape both update and respond take.
ToolRpcResultParams params(std::string id, std::string text) {
    return {std::move(id), tools::ToolResult::text(std::move(text))};
}

TEST(ToolRpcBroker, CountsCallIdsAcrossCopies) {
    ToolRpcBroker broker{OutputChannel()};
    // A copy shares the counter with the original, so the copy's first id continues at 2 instead
    // of restarting at 1.
    ToolRpcBroker copy = broker;
    EXPECT_EQ(broker.next_call_id(), "toolrpc-1");
    EXPECT_EQ(copy.next_call_id(), "toolrpc-2");
}

TEST(ToolRpcBroker, UpdateKeepsTheCallAndRespondEndsIt) {
    ToolRpcBroker broker{OutputChannel()};
    // The entry is inserted by hand, so the test reads the messages a waiting request would
    // receive.
    const PendingToolRpc pending;
    broker.insert("toolrpc-1", pending);
    ASSERT_TRUE(broker.update(params("toolrpc-1", "half")));
    ASSERT_TRUE(broker.update(params("toolrpc-1", "most")));
    ASSERT_TRUE(broker.respond(params("toolrpc-1", "done")));
    // respond removes the entry, so any later respond or update under that id fails with the
    // unknown-request message.
    EXPECT_EQ(broker.respond(params("toolrpc-1", "again")).error(),
              "unknown tool RPC request: toolrpc-1");
    EXPECT_EQ(broker.update(params("toolrpc-1", "late")).error(),
              "unknown tool RPC request: toolrpc-1");

    // Messages arrive in the order they were sent. Only the one from respond has final set.
    for (const auto& [text, final] : {std::pair{"half", false}, {"most", false}, {"done", true}}) {
        const std::optional<ToolRpcMessage> message = pending.messages.recv();
        ASSERT_TRUE(message) << text;
        EXPECT_EQ(message->result, tools::ToolResult::text(text));
        EXPECT_EQ(message->final, final) << text;
    }
    // Nothing follows the final message; the rejected late update and respond queued nothing.
    EXPECT_FALSE(pending.messages.recv());
}

// One host call running on its own thread, as a chat's tool task runs it.
class HostCall {
public:
    // The lambda copies broker, chat_id, cancel and with_progress, and it moves input in.
    // progress_ is declared before result_, so the channel exists before the worker thread can
    // send to it. The std::async future also makes destruction wait for the call to finish.
    HostCall(ToolRpcBroker broker, std::optional<std::string> chat_id, nlohmann::json input,
             const platform::CancellationToken* cancel, bool with_progress)
        : result_(std::async(std::launch::async, [=, this, input = std::move(input)] {
              tools::ProgressCallback progress;
              if (with_progress) {
                  progress = [this](const tools::ToolResult& part) { progress_.send(part); };
              }
              // Calling request on a copy works because copies share the counter and pending calls
              // with the test's broker.
              ToolRpcBroker copy = broker;
              return copy.request(chat_id, "host_tool", input, cancel, progress);
          })) {}

    tools::ToolResult result() { return result_.get(); }
    const platform::Channel<tools::ToolResult>& progress() const { return progress_; }

private:
    platform::Channel<tools::ToolResult> progress_;
    std::future<tools::ToolResult> result_;
};

TEST(ToolRpcBroker, RequestAnnouncesTheCallAndReturnsTheHostsResult) {
    const OutputChannel output;
    ToolRpcBroker broker(output);
    HostCall call(broker, "chat-1", {{"path", "a.txt"}}, nullptr, true);
    // The event names the tool, carries the params as given and the allocated request id, and
    // routes by the chat id. Its keys are serialised in sorted order.
    EXPECT_EQ(output.recv(),
              R"({"data":{"name":"host_tool","params":{"path":"a.txt"},"request_id":"toolrpc-1"},)"
              R"("event":"tool.execute","id":"chat-1"})");
    ASSERT_TRUE(broker.update(params("toolrpc-1", "10%")));
    ASSERT_TRUE(broker.update(params("toolrpc-1", "90%")));
    const tools::ToolResult final{{tools::ToolContent::text("done")}, true};
    ASSERT_TRUE(broker.respond({"toolrpc-1", final}));
    // The final result comes back unchanged, is_error flag included. The two updates were
    // delivered to the progress callback in order.
    EXPECT_EQ(call.result(), final);
    EXPECT_EQ(call.progress().recv(), tools::ToolResult::text("10%"));
    EXPECT_EQ(call.progress().recv(), tools::ToolResult::text("90%"));

    // Without a chat id the event carries "id": null; without a callback progress is dropped.
    HostCall second(broker, std::nullopt, nullptr, nullptr, false);
    EXPECT_EQ(output.recv(),
              R"({"data":{"name":"host_tool","params":null,"request_id":"toolrpc-2"},)"
              R"("event":"tool.execute","id":null})");
    // update still succeeds for a call without a callback; the progress is just not forwarded.
    ASSERT_TRUE(broker.update(params("toolrpc-2", "ignored")));
    ASSERT_TRUE(broker.respond(params("toolrpc-2", "ok")));
    EXPECT_EQ(second.result(), tools::ToolResult::text("ok"));
}

TEST(ToolRpcBroker, CancellingAWaitingCallTellsTheHostOnce) {
    const OutputChannel output;
    ToolRpcBroker broker(output);
    const platform::CancellationToken cancel;
    HostCall call(broker, "chat-1", nlohmann::json::object(), &cancel, false);
    ASSERT_TRUE(output.recv());
    cancel.cancel();
    // Cancelling while the call waits ends it with a cancelled error, without any answer from the
    // host.
    EXPECT_EQ(call.result(), tools::ToolResult::error("Tool execution cancelled"));
    EXPECT_EQ(output.recv(), R"({"data":{"request_id":"toolrpc-1"},"event":"tool.cancel","id":"chat-1"})");
    output.close();
    // Closing the channel lets recv return empty once the queue is drained, which proves no second
    // tool.cancel was sent.
    EXPECT_EQ(output.recv(), std::nullopt) << "exactly one tool.cancel";
    // The cancelled call's entry is gone, so a late respond is rejected.
    EXPECT_EQ(broker.respond(params("toolrpc-1", "late")).error(),
              "unknown tool RPC request: toolrpc-1");
}

TEST(ToolRpcBroker, ADroppedEntryEndsTheCallWithAnError) {
    const OutputChannel output;
    ToolRpcBroker broker(output);
    HostCall call(broker, "chat-1", nlohmann::json::object(), nullptr, false);
    ASSERT_TRUE(output.recv());
    // A fresh entry replaces the one the waiting call holds under the same id. The waiter's
    // channel then closes, and the call ends with this error instead of hanging.
    broker.insert("toolrpc-1", PendingToolRpc{});
    EXPECT_EQ(call.result(), tools::ToolResult::error("tool RPC response channel closed"));
}

TEST(ToolRpcResultParams, ReadsObjectsAndPairs) {
    const nlohmann::json result = {{"content", {{{"type", "text"}, {"text", "hi"}}}}};
    // Keys other than request_id and result are ignored.
    const auto from_object =
        read_tool_rpc_result_params({{"request_id", "toolrpc-3"}, {"result", result}, {"x", 1}});
    ASSERT_TRUE(from_object);
    EXPECT_EQ(from_object->request_id, "toolrpc-3");
    EXPECT_EQ(from_object->result, tools::ToolResult::text("hi"));
    // A two-element array is read as [request_id, result].
    EXPECT_TRUE(read_tool_rpc_result_params(nlohmann::json::array({"toolrpc-3", result})));

    for (const nlohmann::json& bad : {nlohmann::json{{"request_id", "toolrpc-3"}},
                                      nlohmann::json{{"request_id", 3}, {"result", result}},
                                      nlohmann::json::array({"toolrpc-3"}), nlohmann::json("x")}) {
        // A missing result, a non-string id, a one-element array or a bare string are all
        // rejected.
        EXPECT_FALSE(read_tool_rpc_result_params(bad)) << bad.dump();
    }
}

}  // namespace
}  // namespace cli_core
