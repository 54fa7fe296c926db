/*
 * Reads the request settings the chat and compaction handlers share: the context window, the store
 * folders and the summary limits.
 */
#include "cli-core/handler/agent/agent_params.h"

namespace cli_core::agent {

std::uint32_t read_context_window(const handler::RequestParams& params) {
    std::optional<std::uint64_t> window = params.count("context_window");
    // A present count is narrowed by static_cast, which keeps its low 32 bits, so 4294967297
    // becomes 1.
    return window ? static_cast<std::uint32_t>(*window) : kDefaultContextWindow;
}

std::optional<std::string> blank_store_dir_refusal(const handler::RequestParams& params) {
    return params.blank_text_refusal({"sessions_dir", "images_dir"});
}

std::expected<session::SessionStore, session::SessionError> open_session_store(
    const handler::RequestParams& params) {
    std::optional<std::filesystem::path> sessions_dir;
    std::optional<std::filesystem::path> images_dir;
    // An absent folder stays empty, so SessionStore::open uses its own default for it.
    if (auto dir = params.text("sessions_dir")) sessions_dir = *dir;
    if (auto dir = params.text("images_dir")) images_dir = *dir;
    return session::SessionStore::open(std::move(sessions_dir), std::move(images_dir));
}

::agent::SummaryBounds summary_bounds(const handler::AgentContext& context) {
    return {context.cancel, context.summary_no_progress_timeout_ms};
}

}  // namespace cli_core::agent
