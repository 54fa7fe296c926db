// Request settings that the chat and the compaction request read alike.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "agent/summarizer.h"
#include "cli-core/handler/method_table.h"
#include "cli-core/handler/request_params.h"
#include "session/session_store.h"

namespace cli_core::agent {

inline constexpr std::uint32_t kDefaultContextWindow = 128000;

// "context_window": a non-negative integer taken modulo 2^32; anything else 128000.
std::uint32_t read_context_window(const handler::RequestParams& params);

// The refusal of a blank "sessions_dir" or "images_dir", which would put the store in the
// working directory; none when both are absent or name a folder.
std::optional<std::string> blank_store_dir_refusal(const handler::RequestParams& params);

// The store on "sessions_dir" and "images_dir", each defaulting to the store's own
// (see session::SessionStore::open, whose error it returns).
[[nodiscard]] std::expected<session::SessionStore, session::SessionError> open_session_store(
    const handler::RequestParams& params);

// The request's token and summary limit, which bound its summary requests.
::agent::SummaryBounds summary_bounds(const handler::AgentContext& context);

}  // namespace cli_core::agent
