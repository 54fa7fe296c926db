// Request settings that the chat and the compaction request read alike.
#pragma once

#include <cstdint>

#include "cli-core/handler/request_params.h"
#include "session/session_store.h"

namespace cli_core::agent {

inline constexpr std::uint32_t kDefaultContextWindow = 128000;

// "context_window": a non-negative integer taken modulo 2^32; anything else 128000.
std::uint32_t read_context_window(const handler::RequestParams& params);

// The store on "sessions_dir" and "images_dir", each defaulting to the store's own.
session::SessionStore open_session_store(const handler::RequestParams& params);

}  // namespace cli_core::agent
