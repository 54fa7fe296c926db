/*
 * Compacts one stored session on request: it checks the params, resolves the provider, loads the
 * history, then runs compaction with a summariser built from that provider, passing in any summary
 * already stored. The new summary is saved unless the stored one covers more messages, and the
 * reply reports the counts and the summary length. Every failure before the reply is sent as an
 * error response and returns, so nothing is saved on an error path.
 */
#include "cli-core/agent/compact_handler.h"

#include <nlohmann/json.hpp>

#include "agent/summarizer.h"
#include "cli-core/agent/agent_output.h"
#include "cli-core/agent/agent_params.h"
#include "cli-core/agent/provider_resolution.h"
#include "cli-core/agent/stored_summary.h"
#include "compaction/compact.h"
#include "platform/json_writer.h"

namespace cli_core::agent {

namespace {

// Every compact request shares these values; only the summariser and the context window vary: the
// last 2 user turns are kept, with a 4000-byte tool-result limit and a 200-character preview.
compaction::CompactionConfig compact_settings(compaction::Summarizer summarizer,
                                              std::uint32_t context_window) {
    compaction::CompactionConfig settings;
    settings.summarizer = std::move(summarizer);
    settings.keep_user_turns = 2;
    settings.tool_result_max_bytes = 4000;
    settings.tool_result_preview_chars = 200;
    settings.context_window = context_window;
    settings.reserve_tokens = kReserveTokens;
    settings.keep_recent_tokens = kKeepRecentTokens;
    settings.enabled = true;
    return settings;
}

// Saves the new record unless the stored one covers more: replacing it would make
// later chats see the messages it covers both summarised and in full.
void save_unless_lower(const session::SessionStore& store, const std::string& session_id,
                       const std::optional<compaction::CompactionData>& stored,
                       const compaction::CompactionResult& result) {
    // Equal counts still save, so rerunning over the same messages replaces the summary: with 40
    // messages stored, a result of 38 is dropped while 40 or 45 is saved. The save's outcome is
    // discarded, so a failed save leaves the reply unchanged.
    if (stored && result.compacted_count < stored->covered_message_count) return;
    (void)store.save_compaction(session_id,
                                to_session_record({result.summary, result.compacted_count, {}}));
}

}  // namespace

void handle_compact(Request request, handler::AgentContext context) {
    const std::optional<std::string>& id = request.id;
    const OutputChannel& output = context.output;
    handler::RequestParams params(request.params);
    if (!params.present()) return send_error_response(output, id, kInvalidRequest, "missing params");
    std::optional<std::string> session_id = params.text("session_id");
    if (!session_id) {
        return send_error_response(output, id, kInvalidRequest, "missing params.session_id");
    }
    auto provider = resolve_provider_config(request.params);
    if (!provider) return send_error_response(output, id, kInvalidRequest, provider.error());
    session::SessionStore store = open_session_store(params);
    auto history = store.load(*session_id);
    if (!history) {
        return send_error_response(output, id, kHandlingFailed,
                                   "failed to load session: " + history.error().message());
    }
    // An empty session is refused as an invalid request rather than a handling failure, before any
    // provider call is made.
    if (history->empty()) {
        return send_error_response(output, id, kInvalidRequest,
                                   "session is empty, nothing to compact");
    }
    auto settings = compact_settings(::agent::make_summarizer(std::move(provider->settings)),
                                     read_context_window(params));
    std::optional<compaction::CompactionData> stored = load_stored_summary(store, *session_id);
    std::string prompt = resolve_system_prompt(request.params);
    // The stored summary is passed as a pointer, null when there is none, so compaction can build
    // on an earlier summary.
    auto result = compaction::compact(*history, prompt, stored ? &*stored : nullptr, settings);
    if (!result) {
        return send_error_response(output, id, kHandlingFailed,
                                   "compaction failed: " + result.error());
    }
    save_unless_lower(store, *session_id, stored, *result);
    // The reply's id is JSON null when the request carried none; the counts come from the
    // compaction result, not from the saved record.
    nlohmann::json reply = {
        {"id", id ? nlohmann::json(*id) : nlohmann::json(nullptr)},
        {"result",
         {{"compacted_message_count", result->compacted_count},
          {"recent_message_count", result->recent_messages.size()},
          {"session_id", *session_id},
          {"summary_length", result->summary.size()}}}};
    output.send(platform::write_json(reply));
}

}  // namespace cli_core::agent
