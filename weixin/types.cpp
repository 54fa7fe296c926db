/*
 * Writes every channel record to its JSON form and reads back RuntimeStatus and four records.
 * Enums are written as words by indexing a word array with the enum's value. Nested records call
 * the matching to_json, empty optionals become null, and vectors of records go through list_json.
 * Reads are delegated to platform::read_enum and to static RecordForm tables that pair each key
 * with a member pointer. state_event also lives here, copying a runtime state's fields into a new
 * event.
 */
#include "weixin/types.h"

#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "platform/record_form.h"

namespace weixin {
namespace {

using platform::Json;
using platform::required_field;

// Listed in RuntimeStatus declaration order; word() indexes by the enum value and read_json reads
// back through the same array, so reordering one side alone swaps meanings.
constexpr std::array<std::string_view, 4> kRuntimeStatusWords = {"connecting", "connected",
                                                                 "reconnecting", "degraded"};
// Same order rule for RuntimeEventKind, used for an event's kind.
constexpr std::array<std::string_view, 5> kEventKindWords = {
    "status_changed", "message_received", "session_expired", "retry_scheduled",
    "transport_requested"};
// Like the arrays above, each of these follows its enum's declaration order: UpdatesStatus,
// DmPolicy, GroupPolicy, WeixinBatchAction and WeixinChatType.
constexpr std::array<std::string_view, 3> kUpdatesStatusWords = {"ok", "session_expired",
                                                                 "retryable_error"};
constexpr std::array<std::string_view, 4> kDmPolicyWords = {"open", "allowlist", "disabled",
                                                            "pairing"};
constexpr std::array<std::string_view, 3> kGroupPolicyWords = {"open", "allowlist", "disabled"};
constexpr std::array<std::string_view, 3> kBatchActionWords = {
    "hold_media_only", "schedule_flush", "schedule_expire"};
constexpr std::array<std::string_view, 2> kChatTypeWords = {"dm", "group"};

// Casts the enum to its underlying integer and uses that as the index, so
// RuntimeStatus::reconnecting (2) yields "reconnecting"; the array must hold a word for every
// enumerator, since the value indexes it directly.
template <class E, std::size_t N>
Json word(const std::array<std::string_view, N>& words, E value) {
    return std::string(words[static_cast<std::size_t>(value)]);
}

// Writes null for an empty optional, so the key stays present in every written form.
template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Always an array, [] when empty; each item goes through the to_json overload for T.
template <class T>
Json list_json(const std::vector<T>& items) {
    Json list = Json::array();
    for (const T& item : items) list.push_back(to_json(item));
    return list;
}

}  // namespace

// Copies the four state fields at call time, so the event keeps them even if the state later
// changes; action and message are moved in.
WeixinRuntimeEvent state_event(const WeixinRuntimeState& state, RuntimeEventKind kind,
                               std::string action, std::optional<WeixinInboundEnvelope> message) {
    return {.kind = kind,
            .status = state.status,
            .action = std::move(action),
            .message = std::move(message),
            .cursor = state.cursor,
            .timeout_ms = state.timeout_ms,
            .consecutive_failures = state.consecutive_failures};
}

Json to_json(RuntimeStatus status) { return word(kRuntimeStatusWords, status); }

// The token is written along with the rest of the config; the policies become their words.
Json to_json(const WeixinConfig& config) {
    return {{"account_id", config.account_id},
            {"token", config.token},
            {"base_url", config.base_url},
            {"cdn_base_url", config.cdn_base_url},
            {"dm_policy", word(kDmPolicyWords, config.dm_policy)},
            {"group_policy", word(kGroupPolicyWords, config.group_policy)},
            {"allow_from", config.allow_from},
            {"group_allow_from", config.group_allow_from},
            {"split_multiline_messages", config.split_multiline_messages},
            {"enabled", config.enabled},
            {"default_agent_id", config.default_agent_id}};
}

Json to_json(const WeixinRuntimeState& state) {
    return {{"status", to_json(state.status)},
            {"cursor", state.cursor},
            {"timeout_ms", state.timeout_ms},
            {"consecutive_failures", state.consecutive_failures}};
}

// context_token and skip_reason become null when absent; raw_message is written as stored.
Json to_json(const WeixinInboundEnvelope& envelope) {
    return {{"sender_id", envelope.sender_id},
            {"message_id", envelope.message_id},
            {"chat_type", word(kChatTypeWords, envelope.chat_type)},
            {"effective_chat_id", envelope.effective_chat_id},
            {"conversation_key", envelope.conversation_key},
            {"channel_ref", envelope.channel_ref},
            {"context_token", optional_json(envelope.context_token)},
            {"text", envelope.text},
            {"has_media_items", envelope.has_media_items},
            {"allow", envelope.allow},
            {"skip_reason", optional_json(envelope.skip_reason)},
            {"raw_message", envelope.raw_message}};
}

// An absent message is written as null rather than omitted; a present one uses the envelope form.
Json to_json(const WeixinRuntimeEvent& event) {
    return {{"kind", word(kEventKindWords, event.kind)},
            {"status", to_json(event.status)},
            {"action", event.action},
            {"message", event.message ? to_json(*event.message) : Json(nullptr)},
            {"cursor", event.cursor},
            {"timeout_ms", event.timeout_ms},
            {"consecutive_failures", event.consecutive_failures}};
}

Json to_json(const WeixinTransportRequest& request) {
    return {{"endpoint", request.endpoint},
            {"timeout_ms", request.timeout_ms},
            {"token", request.token},
            {"payload", request.payload}};
}

// Nests the full request form under "request".
Json to_json(const WeixinTransportResponse& response) {
    return {{"request", to_json(response.request)}, {"response", response.response}};
}

Json to_json(const WeixinSendResult& result) {
    return {{"message_id", result.message_id},
            {"request", to_json(result.request)},
            {"response", result.response}};
}

Json to_json(const WeixinPollOnceResult& result) {
    return {{"state", to_json(result.state)}, {"events", list_json(result.events)}};
}

Json to_json(const WeixinLivePollOnceResult& result) {
    return {{"request", to_json(result.request)},
            {"state", to_json(result.state)},
            {"events", list_json(result.events)}};
}

Json to_json(const WeixinRuntimeRunResult& result) {
    return {{"initial", to_json(result.initial)},
            {"requests", list_json(result.requests)},
            {"events", list_json(result.events)},
            {"final_state", to_json(result.final_state)}};
}

Json to_json(const WeixinRuntimeStep& step) {
    return {{"index", step.index},
            {"status", to_json(step.status)},
            {"cursor", step.cursor},
            {"timeout_ms", step.timeout_ms},
            {"consecutive_failures", step.consecutive_failures},
            {"emitted_messages", step.emitted_messages},
            {"action", step.action}};
}

Json to_json(const WeixinRuntimeSimulation& simulation) {
    return {{"initial", to_json(simulation.initial)},
            {"steps", list_json(simulation.steps)},
            {"final_state", to_json(simulation.final_state)}};
}

// timeout_ms and error_code are null when the reply had none; status is the UpdatesStatus word.
Json to_json(const WeixinUpdatesResult& result) {
    return {{"status", word(kUpdatesStatusWords, result.status)},
            {"next_cursor", result.next_cursor},
            {"timeout_ms", optional_json(result.timeout_ms)},
            {"messages", list_json(result.messages)},
            {"error_code", optional_json(result.error_code)}};
}

// status stays the raw string, not an enum word, so any value passes through.
Json to_json(const WeixinPollResult& result) {
    return {{"status", result.status},
            {"account_id", optional_json(result.account_id)},
            {"token", optional_json(result.token)},
            {"base_url", optional_json(result.base_url)},
            {"user_id", optional_json(result.user_id)},
            {"redirect_host", optional_json(result.redirect_host)},
            {"message", optional_json(result.message)}};
}

Json to_json(const WeixinBatchState& state) {
    return {{"text", state.text},
            {"has_media", state.has_media},
            {"message_ids", state.message_ids},
            {"is_new_conv", state.is_new_conv}};
}

// The action becomes its WeixinBatchAction word, and the state nests in its own form.
Json to_json(const WeixinBatchPlan& plan) {
    return {{"state", to_json(plan.state)},
            {"action", word(kBatchActionWords, plan.action)},
            {"delay_ms", plan.delay_ms},
            {"emit_pending_media", plan.emit_pending_media}};
}

// Reads through the same word array used for writing, so written status words read back to the
// same value.
platform::ReadResult<RuntimeStatus> read_json(const Json& value,
                                              std::type_identity<RuntimeStatus>) {
    return platform::read_enum<RuntimeStatus>(value, kRuntimeStatusWords);
}

// The order of the fields here is the order of values an array form must use; the table is built
// once as a static constexpr.
platform::ReadResult<WeixinRuntimeState> read_json(const Json& value,
                                                   std::type_identity<WeixinRuntimeState>) {
    static constexpr platform::RecordForm form{
        "struct WeixinRuntimeState", required_field("status", &WeixinRuntimeState::status),
        required_field("cursor", &WeixinRuntimeState::cursor),
        required_field("timeout_ms", &WeixinRuntimeState::timeout_ms),
        required_field("consecutive_failures", &WeixinRuntimeState::consecutive_failures)};
    return form.read(value);
}

// Note the singular message_id, unlike WeixinBatchState's message_ids list.
platform::ReadResult<WeixinBatchEntry> read_json(const Json& value,
                                                 std::type_identity<WeixinBatchEntry>) {
    static constexpr platform::RecordForm form{
        "struct WeixinBatchEntry", required_field("text", &WeixinBatchEntry::text),
        required_field("has_media", &WeixinBatchEntry::has_media),
        required_field("message_id", &WeixinBatchEntry::message_id),
        required_field("is_new_conv", &WeixinBatchEntry::is_new_conv)};
    return form.read(value);
}

platform::ReadResult<WeixinBatchState> read_json(const Json& value,
                                                 std::type_identity<WeixinBatchState>) {
    static constexpr platform::RecordForm form{
        "struct WeixinBatchState", required_field("text", &WeixinBatchState::text),
        required_field("has_media", &WeixinBatchState::has_media),
        required_field("message_ids", &WeixinBatchState::message_ids),
        required_field("is_new_conv", &WeixinBatchState::is_new_conv)};
    return form.read(value);
}

// Three fields, so an array form has three values: delay_ms, media_only_hold_ms, flush_media_only.
platform::ReadResult<WeixinBatchPolicy> read_json(const Json& value,
                                                  std::type_identity<WeixinBatchPolicy>) {
    static constexpr platform::RecordForm form{
        "struct WeixinBatchPolicy", required_field("delay_ms", &WeixinBatchPolicy::delay_ms),
        required_field("media_only_hold_ms", &WeixinBatchPolicy::media_only_hold_ms),
        required_field("flush_media_only", &WeixinBatchPolicy::flush_media_only)};
    return form.read(value);
}

}  // namespace weixin
