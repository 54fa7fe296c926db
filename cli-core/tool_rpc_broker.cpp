/*
 * Routes tool calls the host executes through a table of pending calls keyed by generated ids.
 * request registers a call, emits the execute event and blocks in await_answer on that call's
 * message channel. respond and update are fed from the host's replies; they look the id up and
 * push a final or a progress result into the channel. respond takes the entry out of the table
 * before delivering, so each id gets at most one final result, and cancellation removes the entry
 * and tells the host.
 */
#include "cli-core/tool_rpc_broker.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "cli-core/protocol.h"
#include "platform/cancellation_token.h"
#include "platform/record_form.h"

namespace cli_core {
namespace {

// Shared by respond and update, so both report an unknown id with the same text, e.g. "unknown
// tool RPC request: toolrpc-7".
std::string unknown_call(const std::string& id) { return "unknown tool RPC request: " + id; }

}  // namespace

std::optional<ToolRpcResultParams> read_tool_rpc_result_params(const nlohmann::json& params) {
    // Both fields are required, so params missing either one make the read fail and the function
    // return nothing.
    static constexpr platform::RecordForm form{
        "struct ToolRpcResultParams",
        platform::required_field("request_id", &ToolRpcResultParams::request_id),
        platform::required_field("result", &ToolRpcResultParams::result)};
    auto read = form.read(params);
    if (!read) return std::nullopt;
    return std::move(*read);
}

ToolRpcBroker::ToolRpcBroker(OutputChannel output)
    : output_(std::move(output)), table_(std::make_shared<Table>()) {}

tools::ToolResult ToolRpcBroker::request(const std::optional<std::string>& chat_request_id,
                                         std::string_view tool_name, nlohmann::json input,
                                         const platform::CancellationToken* cancel,
                                         const tools::ProgressCallback& progress) {
    const std::string call_id = next_call_id();
    // await_answer receives from this local `pending`, while respond and update reach the call
    // through the entry that insert stores.
    const PendingToolRpc pending;
    // The entry exists before the host can learn the id.
    insert(call_id, pending);
    output_.send(event_line(chat_request_id, "tool.execute",
                            nlohmann::json{{"name", tool_name},
                                           {"params", std::move(input)},
                                           {"request_id", call_id}}));
    return await_answer(chat_request_id, call_id, pending, cancel, progress);
}

tools::ToolResult ToolRpcBroker::await_answer(const std::optional<std::string>& chat_request_id,
                                              const std::string& call_id,
                                              const PendingToolRpc& pending,
                                              const platform::CancellationToken* cancel,
                                              const tools::ProgressCallback& progress) {
    while (true) {
        std::optional<ToolRpcMessage> message =
            cancel != nullptr ? pending.messages.recv(*cancel) : pending.messages.recv();
        if (!message) break;
        if (message->final) return std::move(message->result);
        if (progress) progress(message->result);
    }
    if (cancel != nullptr && cancel->is_cancelled()) {
        // Removing the entry first makes a late respond or update for this id fail as unknown
        // instead of feeding a channel nobody reads.
        remove(call_id);
        output_.send(event_line(chat_request_id, "tool.cancel",
                                nlohmann::json{{"request_id", call_id}}));
        return tools::ToolResult::error("Tool execution cancelled");
    }
    return tools::ToolResult::error("tool RPC response channel closed");
}

std::string ToolRpcBroker::next_call_id() {
    // fetch_add returns the old value, so the first id is "toolrpc-1" and concurrent callers never
    // get the same number.
    return "toolrpc-" + std::to_string(table_->counter.fetch_add(1) + 1);
}

void ToolRpcBroker::insert(const std::string& id, PendingToolRpc pending) {
    std::optional<PendingToolRpc> dropped;
    {
        std::lock_guard lock(table_->mutex);
        if (const auto found = table_->pending.find(id); found != table_->pending.end()) {
            // The replaced entry is kept so that its channel can be closed after the lock is
            // released.
            dropped = std::exchange(found->second, std::move(pending));
        } else {
            table_->pending.emplace(id, std::move(pending));
        }
    }
    if (dropped) dropped->messages.close();
}

void ToolRpcBroker::remove(const std::string& id) {
    std::lock_guard lock(table_->mutex);
    table_->pending.erase(id);
}

std::expected<void, std::string> ToolRpcBroker::respond(ToolRpcResultParams params) {
    std::optional<PendingToolRpc> pending;
    {
        std::lock_guard lock(table_->mutex);
        const auto found = table_->pending.find(params.request_id);
        if (found == table_->pending.end()) return std::unexpected(unknown_call(params.request_id));
        // Moving the entry out and erasing it under the lock makes a second respond for the same
        // id fail as unknown.
        pending = std::move(found->second);
        table_->pending.erase(found);
    }
    pending->messages.send({std::move(params.result), true});
    pending->messages.close();
    return {};
}

std::expected<void, std::string> ToolRpcBroker::update(ToolRpcResultParams params) {
    std::lock_guard lock(table_->mutex);
    const auto found = table_->pending.find(params.request_id);
    if (found == table_->pending.end()) return std::unexpected(unknown_call(params.request_id));
    // The entry stays in the table, so any number of updates may come before the respond.
    found->second.messages.send({std::move(params.result), false});
    return {};
}

}  // namespace cli_core
