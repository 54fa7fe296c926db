#include "cli-core/tool_rpc_broker.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/record_reader.h"

namespace cli_core {
namespace {

std::string unknown_call(const std::string& id) { return "unknown tool RPC request: " + id; }

}  // namespace

std::optional<ToolRpcResultParams> read_tool_rpc_result_params(const nlohmann::json& params) {
    static constexpr std::string_view kFields[] = {"request_id", "result"};
    platform::RecordReader record(params, "struct ToolRpcResultParams", kFields);
    ToolRpcResultParams read;
    record.required("request_id", read.request_id);
    record.required("result", read.result);
    if (!record.finish()) return std::nullopt;
    return read;
}

ToolRpcBroker::ToolRpcBroker(OutputChannel output)
    : output_(std::move(output)), table_(std::make_shared<Table>()) {}

std::string ToolRpcBroker::next_call_id() {
    return "toolrpc-" + std::to_string(table_->counter.fetch_add(1) + 1);
}

void ToolRpcBroker::insert(const std::string& id, PendingToolRpc pending) {
    std::lock_guard lock(table_->mutex);
    table_->pending.insert_or_assign(id, std::move(pending));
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
        pending = std::move(found->second);
        table_->pending.erase(found);
    }
    pending->result.send(std::move(params.result));
    pending->result.close();
    pending->progress.close();
    return {};
}

std::expected<void, std::string> ToolRpcBroker::update(ToolRpcResultParams params) {
    std::lock_guard lock(table_->mutex);
    const auto found = table_->pending.find(params.request_id);
    if (found == table_->pending.end()) return std::unexpected(unknown_call(params.request_id));
    found->second.progress.send(std::move(params.result));
    return {};
}

}  // namespace cli_core
