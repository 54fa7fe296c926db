// The records of the WeChat channel and their JSON forms.
//
// The channel keeps nothing between requests: its configuration, the long-poll state,
// the pending batch and every prepared iLink call travel as these records in request
// params and results. Written forms are objects with sorted snake_case keys, every key
// present (null for an absent optional). Four records are also read from params, strictly:
// every field required, unknown keys ignored, or an array of the field values in order.
// Plain values; every conversion copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/json.h"
#include "platform/record_reader.h"

namespace weixin {

// Declaration order matters: the written word is found by the enumerator's value in
// kRuntimeStatusWords, so add or reorder entries there too.
enum class RuntimeStatus { connecting, connected, reconnecting, degraded };
// Same rule with kEventKindWords.
enum class RuntimeEventKind {
    status_changed,
    message_received,
    session_expired,
    retry_scheduled,
    transport_requested
};
// This enum and the following ones are written through the word arrays in types.cpp, in
// declaration order.
enum class UpdatesStatus { ok, session_expired, retryable_error };
enum class DmPolicy { open, allowlist, disabled, pairing };
enum class GroupPolicy { open, allowlist, disabled };
enum class WeixinBatchAction { hold_media_only, schedule_flush, schedule_expire };
enum class WeixinChatType { dm, group };

// The published hosts of the iLink bot API and of the media CDN.
inline constexpr std::string_view kDefaultBaseUrl = "https://ilinkai.weixin.qq.com";
inline constexpr std::string_view kDefaultCdnBaseUrl = "https://novac2c.cdn.weixin.qq.com/c2c";

// Written in full by to_json, token included; no read form is declared for it.
struct WeixinConfig {
    std::string account_id;
    std::string token;  // the host's credential; never logged
    std::string base_url{kDefaultBaseUrl};
    std::string cdn_base_url{kDefaultCdnBaseUrl};
    // Defaults: direct messages open, groups disabled.
    DmPolicy dm_policy = DmPolicy::open;
    GroupPolicy group_policy = GroupPolicy::disabled;
    std::vector<std::string> allow_from;
    std::vector<std::string> group_allow_from;
    bool split_multiline_messages = false;
    bool enabled = false;
    std::string default_agent_id;
};

// A default-constructed state is the start of a run: connecting, empty cursor, 35000 ms, no
// failures; a simulation with no replies ends equal to it.
struct WeixinRuntimeState {
    RuntimeStatus status = RuntimeStatus::connecting;
    // Sent back as get_updates_buf on the next poll; empty until a reply provides one.
    std::string cursor;
    // A reply's longpolling_timeout_ms replaces it only when usable, so -1 or 2.5 keep the old
    // value.
    std::uint64_t timeout_ms = 35000;
    // Failures since the last success; saturates at the uint32 maximum, and reaching 3 switches
    // the advice from retry to backoff_retry.
    std::uint32_t consecutive_failures = 0;

    // Compares all four fields.
    bool operator==(const WeixinRuntimeState&) const = default;
};

struct WeixinInboundEnvelope {
    std::string sender_id;
    std::string message_id;
    WeixinChatType chat_type = WeixinChatType::dm;
    std::string effective_chat_id;
    std::string conversation_key;
    std::string channel_ref;
    std::optional<std::string> context_token;
    std::string text;
    bool has_media_items = false;
    bool allow = false;
    std::optional<std::string> skip_reason;
    platform::Json raw_message;
};

// Each event repeats the runtime state fields, filled by state_event from the state after the
// step.
struct WeixinRuntimeEvent {
    RuntimeEventKind kind = RuntimeEventKind::status_changed;
    RuntimeStatus status = RuntimeStatus::connecting;
    // Action word, e.g. "idle", "emit_message", or "retry:down" with the failure text appended.
    std::string action;
    // Written as null when the event has no envelope.
    std::optional<WeixinInboundEnvelope> message;
    std::string cursor;
    // Zero only until filled; state_event copies the state's values.
    std::uint64_t timeout_ms = 0;
    std::uint32_t consecutive_failures = 0;
};

// An event carrying `state`'s status, cursor, timeout and failure count.
WeixinRuntimeEvent state_event(const WeixinRuntimeState& state, RuntimeEventKind kind,
                               std::string action,
                               std::optional<WeixinInboundEnvelope> message = std::nullopt);

// A prepared iLink call; payload may be any JSON, and base_info is added only when the body is
// built.
struct WeixinTransportRequest {
    std::string endpoint;
    // Per-call timeout in ms, e.g. 15000 for a text send.
    std::uint64_t timeout_ms = 0;
    // Empty means no Authorization header is sent.
    std::string token;
    platform::Json payload;
};

struct WeixinTransportResponse {
    WeixinTransportRequest request;
    platform::Json response;
};

// The result of both send methods (text and media).
struct WeixinSendResult {
    std::string message_id;  // the client id, "weixin-" and a UUID
    WeixinTransportRequest request;
    platform::Json response;
};
using WeixinSendTextResult = WeixinSendResult;
using WeixinSendMediaResult = WeixinSendResult;

// One poll step: the resulting state and the events it raised, in order.
struct WeixinPollOnceResult {
    WeixinRuntimeState state;
    std::vector<WeixinRuntimeEvent> events;
};

struct WeixinLivePollOnceResult {
    WeixinTransportRequest request;
    WeixinRuntimeState state;
    std::vector<WeixinRuntimeEvent> events;
};

struct WeixinRuntimeRunResult {
    WeixinRuntimeState initial;
    std::vector<WeixinTransportRequest> requests;
    std::vector<WeixinRuntimeEvent> events;
    WeixinRuntimeState final_state;
};

// One simulation step, indexed from 0 in reply order; emitted_messages counts message events, e.g.
// 2 for two senders.
struct WeixinRuntimeStep {
    std::uint64_t index = 0;
    RuntimeStatus status = RuntimeStatus::connecting;
    std::string cursor;
    std::uint64_t timeout_ms = 0;
    std::uint32_t consecutive_failures = 0;
    std::uint64_t emitted_messages = 0;
    std::string action;
};

struct WeixinRuntimeSimulation {
    WeixinRuntimeState initial;
    std::vector<WeixinRuntimeStep> steps;
    WeixinRuntimeState final_state;
};

struct WeixinUpdatesResult {
    UpdatesStatus status = UpdatesStatus::ok;
    std::string next_cursor;
    // Absent when the reply has no usable timeout.
    std::optional<std::uint64_t> timeout_ms;
    std::vector<WeixinInboundEnvelope> messages;
    // errcode when present, else a nonzero ret; absent for a clean reply such as ret 0 alone.
    std::optional<std::int64_t> error_code;
};

// Login poll reply; status is kept as the raw string, "" when the reply has none.
struct WeixinPollResult {
    std::string status;
    std::optional<std::string> account_id;
    std::optional<std::string> token;
    // Trimmed of spaces and trailing slashes, or the caller's fallback when the reply has no
    // baseurl.
    std::optional<std::string> base_url;
    std::optional<std::string> user_id;
    std::optional<std::string> redirect_host;
    // For other statuses, the first non-blank message text, errmsg winning over desc.
    std::optional<std::string> message;
};

struct WeixinBatchEntry {
    std::string text;
    bool has_media = false;
    std::string message_id;
    bool is_new_conv = false;
};

// Read and written; equality compares all four fields.
struct WeixinBatchState {
    std::string text;
    bool has_media = false;
    std::vector<std::string> message_ids;
    bool is_new_conv = false;

    bool operator==(const WeixinBatchState&) const = default;
};

struct WeixinBatchPolicy {
    std::uint64_t delay_ms = 600;
    std::uint64_t media_only_hold_ms = 60000;
    bool flush_media_only = false;
};

struct WeixinBatchPlan {
    WeixinBatchState state;
    WeixinBatchAction action = WeixinBatchAction::schedule_flush;
    // Delay in ms for the chosen action.
    std::uint64_t delay_ms = 0;
    bool emit_pending_media = false;
};

// ---- Written forms ----------------------------------------------------------------

platform::Json to_json(RuntimeStatus status);
platform::Json to_json(const WeixinConfig& config);
platform::Json to_json(const WeixinRuntimeState& state);
platform::Json to_json(const WeixinInboundEnvelope& envelope);
platform::Json to_json(const WeixinRuntimeEvent& event);
platform::Json to_json(const WeixinTransportRequest& request);
platform::Json to_json(const WeixinTransportResponse& response);
platform::Json to_json(const WeixinSendResult& result);
platform::Json to_json(const WeixinPollOnceResult& result);
platform::Json to_json(const WeixinLivePollOnceResult& result);
platform::Json to_json(const WeixinRuntimeRunResult& result);
platform::Json to_json(const WeixinRuntimeStep& step);
platform::Json to_json(const WeixinRuntimeSimulation& simulation);
platform::Json to_json(const WeixinUpdatesResult& result);
platform::Json to_json(const WeixinPollResult& result);
platform::Json to_json(const WeixinBatchState& state);
platform::Json to_json(const WeixinBatchPlan& plan);

// ---- Read forms (the reader's messages on failure) ----------------------------------

platform::ReadResult<RuntimeStatus> read_json(const platform::Json& value,
                                              std::type_identity<RuntimeStatus>);
platform::ReadResult<WeixinRuntimeState> read_json(const platform::Json& value,
                                                   std::type_identity<WeixinRuntimeState>);
platform::ReadResult<WeixinBatchEntry> read_json(const platform::Json& value,
                                                 std::type_identity<WeixinBatchEntry>);
platform::ReadResult<WeixinBatchState> read_json(const platform::Json& value,
                                                 std::type_identity<WeixinBatchState>);
platform::ReadResult<WeixinBatchPolicy> read_json(const platform::Json& value,
                                                  std::type_identity<WeixinBatchPolicy>);

}  // namespace weixin
