// The lines an agent request writes into the output channel: error replies and event
// lines. A closed channel drops a line silently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli-core/output_channel.h"

namespace cli_core::agent {

// {"error": {"code", "message"}, "id"}: the error reply of an agent request.
void send_error_response(const OutputChannel& output, const std::optional<std::string>& id,
                         std::int32_t code, std::string_view message);

// {"data", "event", "id"}.
void send_event(const OutputChannel& output, const std::optional<std::string>& id,
                std::string_view event, const nlohmann::json& data);

}  // namespace cli_core::agent
