/*
 * Builds the outbound iLink requests without sending them. message_request wraps one item in a
 * one-element "item_list" inside a "msg" object that is marked as a bot message in the finished
 * state. request_to then pairs that payload with its endpoint, the fixed send time-out and the
 * configured token. The text builder makes a text_item from the caller's text, while the media
 * builder passes the caller's item through unchanged. The upload-URL builder copies eight keys
 * from the caller's JSON, filling in defaults where a key is absent.
 */
#include "weixin/send.h"

#include <nlohmann/json.hpp>

#include "platform/json_member.h"
#include "weixin/config.h"
#include "weixin/json_member.h"

namespace weixin::send {
namespace {

using platform::Json;

constexpr int kBotMessage = 2;
constexpr int kFinishedState = 2;
constexpr int kTextItem = 1;
constexpr std::int64_t kDefaultMediaType = 3;

// Every request built here uses kSendTimeoutMs (15000 ms) and config.token, whatever the endpoint.
// The brace order follows WeixinTransportRequest's fields: endpoint, time-out, token, payload.
WeixinTransportRequest request_to(std::string endpoint, const WeixinConfig& config,
                                  Json payload) {
    return {std::move(endpoint), kSendTimeoutMs, config.token, std::move(payload)};
}

WeixinTransportRequest message_request(const WeixinConfig& config, const std::string& to_user_id,
                                       Json item, const std::optional<std::string>& context_token,
                                       const std::string& client_id) {
    Json items = Json::array();
    items.push_back(std::move(item));
    // from_user_id is always sent as an empty string, and the recipient and client id go out
    // exactly as given.
    Json message = {{"from_user_id", ""},
                    {"to_user_id", to_user_id},
                    {"client_id", client_id},
                    {"message_type", kBotMessage},
                    {"message_state", kFinishedState},
                    {"item_list", std::move(items)}};
    // context_token is added only when supplied, so an absent token leaves the key out rather than
    // writing null. A supplied empty string is still sent.
    if (context_token) message["context_token"] = *context_token;
    return request_to("ilink/bot/sendmessage", config, {{"msg", std::move(message)}});
}

}  // namespace

WeixinTransportRequest build_text_message_request(const WeixinConfig& config,
                                                  const std::string& to_user_id,
                                                  const std::string& text,
                                                  const std::optional<std::string>& context_token,
                                                  const std::string& client_id) {
    // The text goes in untrimmed; blank or empty text still produces a one-item message.
    Json item = {{"type", kTextItem}, {"text_item", {{"text", text}}}};
    return message_request(config, to_user_id, std::move(item), context_token, client_id);
}

WeixinTransportRequest build_media_message_request(const WeixinConfig& config,
                                                   const std::string& to_user_id,
                                                   const Json& item,
                                                   const std::optional<std::string>& context_token,
                                                   const std::string& client_id) {
    return message_request(config, to_user_id, item, context_token, client_id);
}

WeixinTransportRequest build_upload_url_request(const WeixinConfig& config, const Json& upload) {
    // Integer and flag keys fall back when absent. For example, {"filekey":"k"} yields media_type
    // 3, rawsize 0, filesize 0 and no_need_thumb true.
    Json payload = {
        {"filekey", config::string_field(upload, "filekey")},
        {"media_type", integer_member(upload, "media_type").value_or(kDefaultMediaType)},
        {"to_user_id", config::string_field(upload, "to_user_id")},
        {"rawsize", platform::unsigned_member(upload, "rawsize").value_or(0)},
        {"rawfilemd5", config::string_field(upload, "rawfilemd5")},
        {"filesize", platform::unsigned_member(upload, "filesize").value_or(0)},
        {"no_need_thumb", platform::bool_member(upload, "no_need_thumb").value_or(true)},
        {"aeskey", config::string_field(upload, "aeskey")}};
    // Asking for an upload URL gets the same 15000 ms time-out as a message send.
    return request_to("ilink/bot/getuploadurl", config, std::move(payload));
}

}  // namespace weixin::send
