/*
 * Dispatches each weixin.* request by name through a fixed table of handlers. Each handler reads
 * its inputs from the params and returns either a JSON result or a failure text. Config is read
 * leniently and falls back to defaults. State and batch records must parse, or the call fails with
 * "invalid params.<key>: ...". Absent required inputs give "missing params.<key>". The live
 * handlers build an HttpWeixinTransport on the configured base URL and return the request they
 * built together with the reply or the poll outcome.
 */
#include "cli-core/handler/weixin.h"

#include <array>
#include <expected>
#include <string>

#include "cli-core/handler/request_params.h"
#include "platform/record_reader.h"
#include "platform/unicode.h"
#include "platform/uuid.h"
#include "weixin/batch.h"
#include "weixin/config.h"
#include "weixin/http_transport.h"
#include "weixin/inbound.h"
#include "weixin/runtime.h"
#include "weixin/send.h"
#include "weixin/sequence_transport.h"

namespace cli_core::handler::weixin_methods {
namespace {

using nlohmann::json;
using ::weixin::WeixinConfig;
using ::weixin::WeixinRuntimeState;

// A result, or the text of a -2 answer.
using Outcome = std::expected<json, std::string>;

// The failure text for a required param that is absent; key "to" gives "missing params.to".
std::unexpected<std::string> missing(std::string_view key) {
    return std::unexpected("missing params." + std::string(key));
}

// Config never fails here: an absent "config" yields a default WeixinConfig, and a present value
// is handed to normalize_config_value rather than checked in this file.
WeixinConfig read_config(const RequestParams& params) {
    const json* value = params.find("config");
    return value ? ::weixin::config::normalize_config_value(*value) : WeixinConfig{};
}

// A record under `key`, the `fallback` when absent, else "invalid params.<key>: ...".
template <class T>
std::expected<T, std::string> read_record(const RequestParams& params, std::string_view key,
                                          T fallback) {
    const json* value = params.find(key);
    // An absent key is not an error and yields the caller's fallback, so a caller that needs the
    // key must check for it first, as cmd_plan_batch does for "entry".
    if (value == nullptr) return fallback;
    auto record = platform::read_value<T>(*value);
    // The reader's own error is appended, giving for example "invalid params.state: <reader
    // text>".
    if (!record) return std::unexpected("invalid params." + std::string(key) + ": " + record.error());
    return record;
}

// An absent "state" starts from a default WeixinRuntimeState; a present but unreadable one fails
// the call.
std::expected<WeixinRuntimeState, std::string> read_state(const RequestParams& params) {
    return read_record(params, "state", WeixinRuntimeState{});
}

// A string param trimmed, "" when absent or not a string.
std::string trimmed_text(const RequestParams& params, std::string_view key) {
    auto text = params.text(key);
    return text ? std::string(platform::trim_white_space(*text)) : std::string();
}

// An absent or whitespace-only token becomes nullopt, so the send builders get no token rather
// than an empty one.
std::optional<std::string> context_token(const RequestParams& params) {
    std::string token = trimmed_text(params, "context_token");
    if (token.empty()) return std::nullopt;
    return token;
}

// Callers check is_array before calling this.
std::vector<json> elements_of(const json& array) { return {array.begin(), array.end()}; }

// Turns a fallible runtime result into an Outcome: the error text passes through unchanged, and a
// value is serialized with to_json.
template <class T>
Outcome written(std::expected<T, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return ::weixin::to_json(*result);
}

// This is the only method handle lets run with no params at all; in that case it returns the
// default WeixinConfig, serialized.
Outcome cmd_normalize_config(const RequestParams& params) {
    return ::weixin::to_json(read_config(params));
}

Outcome cmd_normalize_inbound(const RequestParams& params) {
    const json* message = params.find("message");
    if (message == nullptr) return missing("message");
    return ::weixin::to_json(::weixin::inbound::normalize_inbound(*message, read_config(params)));
}

Outcome cmd_plan_batch(const RequestParams& params) {
    // The order fixes which error is reported: a bad "current" comes before a missing "entry", and
    // a missing "entry" comes before a bad one.
    auto current = read_record(params, "current", ::weixin::WeixinBatchState{});
    if (!current) return std::unexpected(std::move(current.error()));
    // read_record would silently use an empty entry here, so presence is checked explicitly;
    // "current" and "policy" do fall back to defaults.
    if (params.find("entry") == nullptr) return missing("entry");
    auto entry = read_record(params, "entry", ::weixin::WeixinBatchEntry{});
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto policy = read_record(params, "policy", ::weixin::WeixinBatchPolicy{});
    if (!policy) return std::unexpected(std::move(policy.error()));
    return ::weixin::to_json(::weixin::batch::plan_batch(std::move(*current), *entry, *policy));
}

Outcome cmd_simulate_runtime(const RequestParams& params) {
    const json* responses = params.find("responses");
    // A "responses" that is present but not an array is reported as missing, not as invalid.
    if (responses == nullptr || !responses->is_array()) return missing("responses");
    return written(::weixin::runtime::simulate_runtime(elements_of(*responses), read_config(params)));
}

Outcome cmd_poll_once(const RequestParams& params) {
    const WeixinConfig config = read_config(params);
    const json* response = params.find("response");
    if (response == nullptr) return missing("response");
    auto state = read_state(params);
    if (!state) return std::unexpected(std::move(state.error()));
    return written(::weixin::runtime::poll_once(std::move(*state), *response, config));
}

Outcome cmd_parse_poll_result(const RequestParams& params) {
    const json* response = params.find("response");
    if (response == nullptr) return missing("response");
    // When base_url is not given as text, kDefaultBaseUrl is used; unlike "to" and "text", the
    // given value is not trimmed.
    const std::string base_url =
        params.text("base_url").value_or(std::string(::weixin::kDefaultBaseUrl));
    return written(::weixin::runtime::parse_poll_result(*response, base_url));
}

Outcome cmd_build_updates_request(const RequestParams& params) {
    const WeixinConfig config = read_config(params);
    auto state = read_state(params);
    if (!state) return std::unexpected(std::move(state.error()));
    return ::weixin::to_json(::weixin::runtime::build_updates_request(*state, config));
}

Outcome cmd_parse_updates_response(const RequestParams& params) {
    const json* response = params.find("response");
    if (response == nullptr) return missing("response");
    return written(::weixin::runtime::parse_updates_response(*response, read_config(params)));
}

Outcome cmd_run_transport_sequence(const RequestParams& params) {
    WeixinConfig config = read_config(params);
    auto state = read_state(params);
    if (!state) return std::unexpected(std::move(state.error()));
    const json* sequence = params.find("sequence");
    if (sequence == nullptr || !sequence->is_array()) return missing("sequence");
    auto steps = ::weixin::transport::parse_transport_sequence(elements_of(*sequence));
    if (!steps) return std::unexpected(std::move(steps.error()));
    // One poll per scripted step: three steps in the sequence allow run_sequence three polls.
    const std::size_t polls = steps->size();
    ::weixin::SequenceTransport transport(std::move(*steps));
    ::weixin::WeixinRuntime runtime(*state, std::move(config));
    std::vector<::weixin::WeixinRuntimeEvent> events = runtime.run_sequence(transport, polls);
    // The result pairs the state read from params with runtime.state() after the run, together
    // with the requests the transport recorded and the events produced; take_requests runs after
    // the sequence has finished.
    return ::weixin::to_json(::weixin::WeixinRuntimeRunResult{
        std::move(*state), transport.take_requests(), std::move(events), runtime.state()});
}

Outcome cmd_poll_live_once(const RequestParams& params) {
    WeixinConfig config = read_config(params);
    auto state = read_state(params);
    if (!state) return std::unexpected(std::move(state.error()));
    ::weixin::HttpWeixinTransport transport(config.base_url);
    ::weixin::WeixinRuntime runtime(std::move(*state), std::move(config));
    ::weixin::WeixinTransportRequest request = runtime.build_request();
    ::weixin::WeixinPollOnceResult poll = runtime.poll_once_with_transport_for_request(transport, request);
    // The request built once is the one handed to the poll and the one returned, so the host sees
    // exactly what was used. Only the state after the poll comes back, not the incoming one.
    return ::weixin::to_json(::weixin::WeixinLivePollOnceResult{
        std::move(request), std::move(poll.state), std::move(poll.events)});
}

// One live call to the configured base URL; the reply is passed on unchecked.
std::expected<json, std::string> post_live(const WeixinConfig& config,
                                           const ::weixin::WeixinTransportRequest& request) {
    ::weixin::HttpWeixinTransport transport(config.base_url);
    // A transport failure comes back as error text, which becomes the method's failure.
    return transport.post(request);
}

// The shared tail of both send methods: it posts the request and reports the client id as
// message_id, alongside the request and the raw reply.
Outcome post_send(const WeixinConfig& config, std::string message_id,
                  ::weixin::WeixinTransportRequest request) {
    auto reply = post_live(config, request);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return ::weixin::to_json(::weixin::WeixinSendResult{std::move(message_id), std::move(request),
                                                        std::move(*reply)});
}

std::string new_client_id() { return "weixin-" + platform::new_uuid_v4(); }

Outcome cmd_send_text_live(const RequestParams& params) {
    const WeixinConfig config = read_config(params);
    const std::string to = trimmed_text(params, "to");
    const std::string text = trimmed_text(params, "text");
    // Both values are trimmed first, so a whitespace-only "to" or "text" counts as missing; "to"
    // is reported before "text".
    if (to.empty()) return missing("to");
    if (text.empty()) return missing("text");
    // The same id goes into the built request and is returned as message_id.
    std::string client_id = new_client_id();
    auto request = ::weixin::send::build_text_message_request(config, to, text,
                                                              context_token(params), client_id);
    return post_send(config, std::move(client_id), std::move(request));
}

Outcome cmd_send_media_live(const RequestParams& params) {
    const WeixinConfig config = read_config(params);
    const json* item = params.find("item");
    // Only the presence of "item" is checked here; its contents go to the builder as given.
    if (item == nullptr) return missing("item");
    const std::string to = trimmed_text(params, "to");
    if (to.empty()) return missing("to");
    std::string client_id = new_client_id();
    auto request = ::weixin::send::build_media_message_request(config, to, *item,
                                                               context_token(params), client_id);
    return post_send(config, std::move(client_id), std::move(request));
}

Outcome cmd_get_upload_url_live(const RequestParams& params) {
    const WeixinConfig config = read_config(params);
    const json* upload = params.find("upload");
    // "upload" must be a JSON object; anything else is reported as missing.
    if (upload == nullptr || !upload->is_object()) return missing("upload");
    auto request = ::weixin::send::build_upload_url_request(config, *upload);
    auto reply = post_live(config, request);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // The raw reply is returned next to the request, without picking any field out of it.
    return ::weixin::to_json(::weixin::WeixinTransportResponse{std::move(request), std::move(*reply)});
}

// Pairs a full method name, such as "weixin.poll-once", with its handler.
struct Method {
    std::string_view name;
    Outcome (*run)(const RequestParams&);
};

// The declared size must equal the number of entries listed; a larger size would add entries with
// an empty name and a null run pointer.
constexpr std::array<Method, 13> kMethods = {{
    {"weixin.normalize-config", cmd_normalize_config},
    {"weixin.normalize-inbound", cmd_normalize_inbound},
    {"weixin.plan-batch", cmd_plan_batch},
    {"weixin.simulate-runtime", cmd_simulate_runtime},
    {"weixin.poll-once", cmd_poll_once},
    {"weixin.parse-poll-result", cmd_parse_poll_result},
    {"weixin.build-updates-request", cmd_build_updates_request},
    {"weixin.parse-updates-response", cmd_parse_updates_response},
    {"weixin.run-transport-sequence", cmd_run_transport_sequence},
    {"weixin.poll-live-once", cmd_poll_live_once},
    {"weixin.send-text-live", cmd_send_text_live},
    {"weixin.send-media-live", cmd_send_media_live},
    {"weixin.get-upload-url-live", cmd_get_upload_url_live},
}};

}  // namespace

Response handle(Request request, HandlerContext /*context*/) {
    // The projection compares request.method with each Method::name, and the first match wins.
    const auto method = std::ranges::find(kMethods, request.method, &Method::name);
    if (method == kMethods.end())
        return Response::err(std::move(request.id), kUnknownMethod,
                             "unknown weixin method: " + request.method);
    const RequestParams params(request.params);
    // Comparing function pointers singles out normalize-config; every other method answers
    // missing_params when params are absent.
    if (method->run != cmd_normalize_config && !params.present()) return missing_params(request);
    Outcome outcome = method->run(params);
    // Every handler failure, missing or invalid alike, is answered as kInvalidRequest with the
    // handler's own text.
    if (!outcome) return Response::err(std::move(request.id), kInvalidRequest, outcome.error());
    return Response::ok(std::move(request.id), std::move(*outcome));
}

}  // namespace cli_core::handler::weixin_methods
