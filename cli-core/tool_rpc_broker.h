// The table of outstanding host-executed tool calls.
//
// A host tool call registers a `PendingToolRpc` under a fresh call id and waits on its
// channels; the stdio reader loop delivers the host's "tool.update" progress and final
// "tool.respond" result through `update` and `respond`. Copies of a broker share the
// table, the id counter and the output channel; every member is thread-safe and the
// table's mutex is held only for one insert, lookup or removal.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>

#include "cli-core/output_channel.h"
#include "platform/channel.h"
#include "tools/tool_result.h"

namespace cli_core {

// One outstanding host call: the waiting side receives progress results from `progress`
// and the final result from `result` (closed without a value when the entry is dropped).
struct PendingToolRpc {
    platform::Channel<tools::ToolResult> progress;
    platform::Channel<tools::ToolResult> result;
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

    // The next call id: "toolrpc-1", "toolrpc-2", … for the life of the broker.
    std::string next_call_id();
    // Registers a call; an entry already under `id` is dropped.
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

    OutputChannel output_;
    std::shared_ptr<Table> table_;
};

}  // namespace cli_core
