/*
 * Thin wrappers that build an agent request's error reply or event line with the protocol's line
 * builders and hand the finished line to the output channel.
 */
#include "cli-core/handler/agent/agent_output.h"

#include <nlohmann/json.hpp>

#include "cli-core/protocol.h"

namespace cli_core::agent {

void send_error_response(const OutputChannel& output, const std::optional<std::string>& id,
                         std::int32_t code, std::string_view message) {
    output.send(agent_error_line(id, code, message));
}

void send_event(const OutputChannel& output, const std::optional<std::string>& id,
                std::string_view event, const nlohmann::json& data) {
    output.send(event_line(id, event, data));
}

}  // namespace cli_core::agent
