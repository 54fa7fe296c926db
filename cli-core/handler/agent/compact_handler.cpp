/*
 * Handles agent.compact. It checks the params, resolves the provider, opens the store and loads
 * the session, then runs one compaction over the whole history, starting from the stored summary.
 * Each refusal or failure returns straight after its single error reply, so a later step runs only
 * when every earlier one succeeded. After a successful run that was not cancelled, the new summary
 * is saved unless the stored one covers more, and the reply reports the counts.
 */
#include "cli-core/handler/agent/compact_handler.h"

#include <nlohmann/json.hpp>

#include "agent/summarizer.h"
#include "agent/system_prompt.h"
#include "cli-core/handler/agent/agent_output.h"
#include "cli-core/handler/agent/agent_params.h"
#include "cli-core/handler/agent/provider_resolution.h"
#include "cli-core/handler/agent/stored_summary.h"
#include "cli-core/protocol.h"
#include "compaction/compact.h"

namespace cli_core::agent {

namespace {

// Saves the new record unless the stored one covers more: replacing it would make
// later chats see the messages it covers both summarised and in full.
void save_unless_lower(const session::SessionStore& store, const std::string& session_id,
                       const std::optional<compaction::CompactionData>& stored,
                       const compaction::CompactionResult& result) {
    // Example: a stored record covers 40 messages and the result folds 30, so the stored one is
    // kept; equal counts overwrite it. A failed save is ignored, and the reply still reports
    // success.
    if (stored && result.compacted_count < stored->covered_message_count) return;
    (void)store.save_compaction(session_id,
                                to_session_record({result.summary, result.compacted_count, {}}));
}

}  // namespace

void handle_compact(Request request, handler::AgentContext context) {
    const std::optional<std::string>& id = request.id;
    const OutputChannel& output = context.output;
    handler::RequestParams params(request.params);
    // send_error_response returns void, so `return send_error_response(...)` sends the reply and
    // leaves in one statement.
    if (!params.present()) return send_error_response(output, id, kInvalidRequest, "missing params");
    std::optional<std::string> session_id = params.text("session_id");
    if (!session_id) {
        return send_error_response(output, id, kInvalidRequest, "missing params.session_id");
    }
    // Blank store folders are refused before the provider is resolved or any folder is touched.
    if (auto refusal = blank_store_dir_refusal(params)) {
        return send_error_response(output, id, kInvalidRequest, *refusal);
    }
    auto provider = resolve_provider_config(request.params);
    if (!provider) return send_error_response(output, id, kInvalidRequest, provider.error());
    auto opened = open_session_store(params);
    if (!opened) return send_error_response(output, id, kHandlingFailed, opened.error().message());
    const session::SessionStore& store = *opened;
    auto history = store.load(*session_id);
    if (!history) {
        return send_error_response(output, id, kHandlingFailed,
                                   "failed to load session: " + history.error().message());
    }
    // An empty session is a bad request rather than a no-op.
    if (history->empty()) {
        return send_error_response(output, id, kInvalidRequest,
                                   "session is empty, nothing to compact");
    }
    ::agent::AgentCompactionConfig run_settings;
    // The provider settings are moved into the summarizer; provider is not read after this.
    run_settings.summarizer =
        ::agent::make_summarizer(std::move(provider->settings), summary_bounds(context));
    run_settings.context_window = read_context_window(params);
    // Only the summarizer and the context window are set; the other AgentCompactionConfig fields
    // keep their defaults.
    const compaction::CompactionConfig settings = ::agent::make_compaction_config(run_settings);
    std::optional<compaction::CompactionData> stored = load_stored_summary(store, *session_id);
    std::string prompt = resolve_system_prompt(request.params);
    // The stored summary is passed by pointer, or as null when the session has none.
    auto result = compaction::compact(*history, prompt, stored ? &*stored : nullptr, settings);
    // A cancelled compaction writes nothing, whatever the summary request came to.
    if (context.cancel.is_cancelled()) {
        return send_error_response(output, id, kHandlingFailed, "request cancelled");
    }
    if (!result) {
        return send_error_response(output, id, kHandlingFailed,
                                   "compaction failed: " + result.error());
    }
    // The reply below describes the new result even when the stored record was kept.
    save_unless_lower(store, *session_id, stored, *result);
    output.send(response_line(Response::ok(
        id, nlohmann::json{{"compacted_message_count", result->compacted_count},
                           {"recent_message_count", result->recent_messages.size()},
                           {"session_id", *session_id},
                           {"summary_length", result->summary.size()}})));
}

}  // namespace cli_core::agent
