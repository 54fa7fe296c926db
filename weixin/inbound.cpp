/*
 * Turns one raw iLink message into an envelope and decides whether the channel admits it.
 * normalize_inbound fills in the sender and message id, then classify_chat picks a group or direct
 * chat and its chat id. It derives the conversation key and channel ref, and read_items collects
 * the text and media flag. skip_reason runs last because it reads all of those fields.
 */
#include "weixin/inbound.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>

#include "weixin/config.h"
#include "weixin/json_member.h"

namespace weixin::inbound {
namespace {

using platform::Json;

constexpr std::int64_t kTextItem = 1;
constexpr std::int64_t kVoiceItem = 3;

// Item types 2 through 5 inclusive count as media; a missing or non-integer type does not.
bool is_media_type(std::optional<std::int64_t> type) {
    return type && *type >= 2 && *type <= 5;
}

// The trimmed text of a text item ("text_item") or voice item ("voice_item").
std::optional<std::string> item_text(const Json& item) {
    const std::optional<std::int64_t> type = integer_member(item, "type");
    // Only text items and voice items carry text; every other type yields none.
    const char* inner_key = type == kTextItem ? "text_item" : type == kVoiceItem ? "voice_item"
                                                                                 : nullptr;
    if (inner_key == nullptr) return std::nullopt;
    auto inner = item.find(inner_key);
    if (inner == item.end() || !inner->is_object()) return std::nullopt;
    return config::optional_string_field(*inner, "text");
}

void read_items(const Json& message, WeixinInboundEnvelope& envelope) {
    auto items = message.find("item_list");
    if (items == message.end() || !items->is_array()) return;
    for (const Json& item : *items) {
        if (!item.is_object()) continue;
        // The first item with non-blank text wins. Later items are still scanned for media.
        if (envelope.text.empty()) {
            if (auto text = item_text(item)) envelope.text = std::move(*text);
        }
        if (is_media_type(integer_member(item, "type"))) envelope.has_media_items = true;
    }
}

bool listed(const std::vector<std::string>& list, const std::string& id) {
    return std::ranges::find(list, id) != list.end();
}

// The reason the message is refused, or none when it is admitted.
std::optional<std::string> skip_reason(const WeixinInboundEnvelope& envelope,
                                       const WeixinConfig& config) {
    // The order of checks matters: a missing sender is reported before the self-message check, so
    // an empty account id cannot match here.
    if (envelope.sender_id.empty()) return "missing_sender_id";
    if (envelope.sender_id == config.account_id) return "self_message";
    if (envelope.effective_chat_id.empty()) return "missing_chat_id";
    // Every group-policy branch returns, so a group chat is never judged by the direct-message
    // policy.
    if (envelope.chat_type == WeixinChatType::group) {
        switch (config.group_policy) {
            case GroupPolicy::open: return std::nullopt;
            case GroupPolicy::allowlist:
                if (listed(config.group_allow_from, envelope.effective_chat_id)) return std::nullopt;
                return "group_not_in_allowlist";
            case GroupPolicy::disabled: return "group_policy_disabled";
        }
    }
    switch (config.dm_policy) {
        case DmPolicy::open:
        // Pairing admits messages here exactly like open.
        case DmPolicy::pairing: return std::nullopt;
        case DmPolicy::allowlist:
            if (listed(config.allow_from, envelope.sender_id)) return std::nullopt;
            return "dm_not_in_allowlist";
        case DmPolicy::disabled: return "dm_policy_disabled";
    }
    // Reached only for a policy value outside the listed ones.
    return std::nullopt;
}

void classify_chat(const Json& message, const WeixinConfig& config,
                   WeixinInboundEnvelope& envelope) {
    // A non-blank room_id always makes the chat a group keyed by that room.
    std::string room = config::string_field(message, "room_id");
    if (!room.empty()) {
        envelope.chat_type = WeixinChatType::group;
        envelope.effective_chat_id = std::move(room);
        return;
    }
    std::string to_user = config::string_field(message, "to_user_id");
    // The second group case requires a target user, a known account id different from that target,
    // and a msg_type equal to 1. For example, account "bot", target "g1" and msg_type 1 give group
    // "g1"; with msg_type 2 the chat is direct.
    if (!to_user.empty() && !config.account_id.empty() && to_user != config.account_id &&
        integer_member(message, "msg_type") == 1) {
        envelope.chat_type = WeixinChatType::group;
        envelope.effective_chat_id = std::move(to_user);
        return;
    }
    envelope.chat_type = WeixinChatType::dm;
    envelope.effective_chat_id = envelope.sender_id;
}

}  // namespace

WeixinInboundEnvelope normalize_inbound(const Json& message, const WeixinConfig& config) {
    WeixinInboundEnvelope envelope;
    // The raw message is kept even when it is refused as invalid.
    envelope.raw_message = message;
    if (!message.is_object()) {
        envelope.skip_reason = "invalid_message";
        return envelope;
    }
    envelope.sender_id = config::string_field(message, "from_user_id");
    // A missing or blank message id becomes the literal "generated-message-id".
    envelope.message_id = config::optional_string_field(message, "message_id")
                              .value_or(std::string("generated-message-id"));
    classify_chat(message, config, envelope);
    // The key is the sender for direct chats and the room or target id for groups. When it is
    // empty, no channel ref is set.
    envelope.conversation_key =
        envelope.chat_type == WeixinChatType::dm && !envelope.sender_id.empty()
            ? envelope.sender_id
            : envelope.effective_chat_id;
    if (!envelope.conversation_key.empty())
        envelope.channel_ref = "weixin:" + envelope.conversation_key;
    envelope.context_token = config::optional_string_field(message, "context_token");
    read_items(message, envelope);
    envelope.skip_reason = skip_reason(envelope, config);
    // allow is true exactly when no skip reason was found.
    envelope.allow = !envelope.skip_reason;
    return envelope;
}

}  // namespace weixin::inbound
