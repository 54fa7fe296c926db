// Tool calls the host executes. `request` registers the call under a fresh id, sends
// a "tool.execute" event and waits; the stdio reader hands the host's "tool.update"
// and "tool.respond" to `update` and `respond`.
//
// Copies share the table, the id counter and the output. Thread-safe; the table's
// lock is held only to insert, find or remove an entry, never while waiting for the
// host.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "cli-core/output_channel.h"
#include "platform/channel.h"
#include "tools/framework/tool.h"
#include "tools/framework/tool_result.h"

namespace cli_core {

// One answer of the host to an outstanding call: a progress result or the final one.
struct ToolRpcMessage {
    tools::ToolResult result;
    bool final = false;
};

// One outstanding host call. The waiting side receives its messages in the order the
// host sent them; the channel ends after the final result, or without one when the
// entry is dropped.
struct PendingToolRpc {
    platform::Channel<ToolRpcMessage> messages;
};

// The params of "tool.respond" and "tool.update": {request_id, result} or the same two
// values as an array.
struct ToolRpcResultParams {
    std::string request_id;
    tools::ToolResult result;
};

// Reads the params; nothing when they do not form a `ToolRpcResultParams`.
std::optional<ToolRpcResultParams> read_tool_rpc_result_params(const nlohmann::json& params);

class ToolRpcBroker {
public:
    explicit ToolRpcBroker(OutputChannel output);

    // One host call: sends {"data": {"name", "params", "request_id"}, "event":
    // "tool.execute", "id": chat request id or null} and waits, without a time limit,
    // for the host's final result. Progress results go to `progress` when it is set
    // and are dropped otherwise. When `cancel` fires first the call is forgotten, a
    // "tool.cancel" event {"request_id"} is sent and the result is the error "Tool
    // execution cancelled"; an entry dropped without a result gives the error "tool RPC
    // response channel closed". A closed output channel drops the event lines silently.
    tools::ToolResult request(const std::optional<std::string>& chat_request_id,
                              std::string_view tool_name, nlohmann::json input,
                              const platform::CancellationToken* cancel,
                              const tools::ProgressCallback& progress);

    // The next call id: "toolrpc-1", "toolrpc-2", … for the life of the broker.
    std::string next_call_id();
    // Registers a call; an entry already under `id` is dropped (its waiting side ends
    // without a result).
    void insert(const std::string& id, PendingToolRpc pending);
    // Removes a call without delivering anything (its waiting side was cancelled).
    void remove(const std::string& id);

    // Ends the call with `params.result`; a waiting side that is gone drops it silently.
    // Fails with "unknown tool RPC request: <id>" when no call has that id.
    [[nodiscard]] std::expected<void, std::string> respond(ToolRpcResultParams params);
    // Hands a progress result to the call, which stays outstanding.
    [[nodiscard]] std::expected<void, std::string> update(ToolRpcResultParams params);

    const OutputChannel& output() const { return output_; }

private:
    struct Table {
        std::mutex mutex;
        std::unordered_map<std::string, PendingToolRpc> pending;  // guarded by mutex
        std::atomic<std::uint64_t> counter{0};
    };

    tools::ToolResult await_answer(const std::optional<std::string>& chat_request_id,
                                   const std::string& call_id, const PendingToolRpc& pending,
                                   const platform::CancellationToken* cancel,
                                   const tools::ProgressCallback& progress);

    OutputChannel output_;
    std::shared_ptr<Table> table_;
};

}  // namespace cli_core
