// Inbound message normalisation and batching advice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "weixin/batch.h"
#include "weixin/config.h"
#include "weixin/inbound.h"

namespace weixin {
namespace {

using nlohmann::json;

// Both config and message are JSON texts. The config goes through config::normalize_config_value
// before normalize_inbound sees it.
struct InboundCase {
    const char* name;
    const char* config;
    const char* message;
    // Expected envelope fields; only these are compared.
    const char* expected;
};

TEST(WeixinInbound, NormalizesAndAdmits) {
    // In these cases a non-object message is skipped as invalid_message, and sender and text are
    // trimmed. A blank context_token becomes null, and a numeric message_id is replaced by
    // "generated-message-id". A room_id makes a group chat. A group is inferred from to_user_id
    // only when accountId is set, to_user_id differs from it, and msg_type is the integer 1 (1.0
    // does not count). A self message is refused before the dm policy is checked. The first
    // non-blank text wins, and non-text or voice items set has_media_items.
    const InboundCase cases[] = {
        {"not an object", "{}", R"("hello")",
         R"({"sender_id":"","message_id":"","chat_type":"dm","channel_ref":"","allow":false,
             "skip_reason":"invalid_message","raw_message":"hello","has_media_items":false})"},
        {"default policy admits a dm", "{}",
         R"({"from_user_id":" u1 ","message_id":7,"context_token":"  ",
             "item_list":[{"type":1,"text_item":{"text":" hi "}}]})",
         R"({"sender_id":"u1","message_id":"generated-message-id","chat_type":"dm",
             "effective_chat_id":"u1","conversation_key":"u1","channel_ref":"weixin:u1",
             "context_token":null,"text":"hi","has_media_items":false,"allow":true,
             "skip_reason":null})"},
        {"room makes a group, refused by default", R"({"accountId":"bot"})",
         R"({"from_user_id":"u1","room_id":"r1","msg_type":2,"to_user_id":"bot","context_token":"ct"})",
         R"({"chat_type":"group","conversation_key":"r1","channel_ref":"weixin:r1",
             "context_token":"ct","allow":false,"skip_reason":"group_policy_disabled"})"},
        {"group inferred from to_user_id", R"({"accountId":"bot","groupPolicy":"open"})",
         R"({"from_user_id":"u1","to_user_id":"g9","msg_type":1})",
         R"({"chat_type":"group","effective_chat_id":"g9","conversation_key":"g9","allow":true})"},
        {"msg_type 1.0 is no integer", R"({"accountId":"bot","groupPolicy":"open"})",
         R"({"from_user_id":"u1","to_user_id":"g9","msg_type":1.0})",
         R"({"chat_type":"dm","conversation_key":"u1"})"},
        {"to_user_id equal to the account", R"({"accountId":"bot"})",
         R"({"from_user_id":"u1","to_user_id":"bot","msg_type":1})", R"({"chat_type":"dm"})"},
        {"no account id, no inference", "{}",
         R"({"from_user_id":"u1","to_user_id":"g9","msg_type":1})", R"({"chat_type":"dm"})"},
        {"blank sender", "{}", R"({"from_user_id":"  "})",
         R"({"conversation_key":"","channel_ref":"","skip_reason":"missing_sender_id"})"},
        {"own message before policy", R"({"accountId":"bot","dmPolicy":"disabled"})",
         R"({"from_user_id":"bot"})", R"({"skip_reason":"self_message"})"},
        {"media then text", "{}",
         R"({"from_user_id":"u","item_list":[{"type":2},{"type":1,"text_item":{"text":"t2"}}]})",
         R"({"text":"t2","has_media_items":true})"},
        {"blank text skipped", "{}",
         R"({"from_user_id":"u","item_list":[7,{"type":1,"text_item":{"text":" "}},
             {"type":1,"text_item":{"text":"second"}},{"type":1,"text_item":{"text":"third"}}]})",
         R"({"text":"second","has_media_items":false})"},
        {"voice gives text and media", "{}",
         R"({"from_user_id":"u","item_list":[{"type":3,"voice_item":{"text":"said"}}]})",
         R"({"text":"said","has_media_items":true})"},
        {"item_list not an array", "{}", R"({"from_user_id":"u","item_list":{"type":2}})",
         R"({"text":"","has_media_items":false})"},
        {"pairing admits anyone", R"({"dmPolicy":"pairing"})", R"({"from_user_id":"u"})",
         R"({"allow":true})"},
        {"empty group allowlist", R"({"groupPolicy":"allowlist"})",
         R"({"from_user_id":"u","room_id":"r"})", R"({"skip_reason":"group_not_in_allowlist"})"},
        {"group allowlisted", R"({"groupPolicy":"allowlist","groupAllowFrom":"r"})",
         R"({"from_user_id":"u","room_id":"r"})", R"({"allow":true})"},
        {"dm allowlist is case-sensitive", R"({"dmPolicy":"allowlist","allowFrom":["alice"]})",
         R"({"from_user_id":"Alice"})", R"({"skip_reason":"dm_not_in_allowlist"})"},
        {"dm disabled", R"({"dmPolicy":"disabled"})", R"({"from_user_id":"u"})",
         R"({"skip_reason":"dm_policy_disabled"})"},
    };
    // Among the policies, pairing admits any dm, an empty group allowlist refuses every group,
    // groupAllowFrom may be a single string, and dm allowlist matching is case-sensitive.
    for (const InboundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const json message = json::parse(c.message);
        const json envelope = to_json(
            inbound::normalize_inbound(message, config::normalize_config_value(json::parse(c.config))));
        // raw_message always equals the input message, including a message that is not an object.
        EXPECT_EQ(envelope["raw_message"], message);
        const json expected = json::parse(c.expected);
        // Only the keys listed in expected are compared, so each case pins just the fields it
        // concerns.
        for (const auto& [key, value] : expected.items()) {
            EXPECT_EQ(envelope[key], value) << key;
        }
    }
}

struct BatchCase {
    const char* name;
    WeixinBatchState current;
    WeixinBatchEntry entry;
    WeixinBatchPolicy policy;
    WeixinBatchPlan plan;
};

TEST(WeixinBatch, MergesAndAdvises) {
    // With default policy the cases expect a 600 ms flush delay and a 60000 ms hold for media-only
    // batches.
    const WeixinBatchPolicy defaults;
    // With flush_media_only set, a media-only batch is flushed after media_only_hold_ms (99)
    // instead of being left to expire. Once text is present, delay_ms (5) applies.
    const WeixinBatchPolicy flush_media{.delay_ms = 5, .media_only_hold_ms = 99, .flush_media_only = true};
    // Entry text is trimmed before merging, and successive texts are joined with a newline.
    // Message ids are kept as given, so a padded " a " stays distinct from "a", but a blank id is
    // dropped. A current text of " " is not blank for planning purposes: it is kept untrimmed and
    // makes the action a flush at 600 ms rather than an expiry.
    const BatchCase cases[] = {
        {"text", {}, {" hi ", false, "m1", false}, defaults,
         {{"hi", false, {"m1"}, false}, WeixinBatchAction::schedule_flush, 600, false}},
        {"media only expires", {}, {"  ", true, "", true}, defaults,
         {{"", true, {}, true}, WeixinBatchAction::schedule_expire, 60000, true}},
        {"media only flushed on request", {}, {"", true, "m", false}, flush_media,
         {{"", true, {"m"}, false}, WeixinBatchAction::schedule_flush, 99, false}},
        {"text after media", {"", true, {"m"}, false}, {"now", false, "n", false}, flush_media,
         {{"now", true, {"m", "n"}, false}, WeixinBatchAction::schedule_flush, 5, false}},
        {"texts joined, padded id kept", {"one", false, {"a"}, false}, {"  two  ", false, " a ", false},
         defaults,
         {{"one\ntwo", false, {"a", " a "}, false}, WeixinBatchAction::schedule_flush, 600, false}},
        {"nothing at all", {}, {"", false, " ", false}, defaults,
         {{}, WeixinBatchAction::schedule_flush, 600, false}},
        {"blank current text counts as text", {" ", true, {}, false}, {"", true, "", false}, defaults,
         {{" ", true, {}, false}, WeixinBatchAction::schedule_flush, 600, false}},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both plans are compared through to_json, so the nested state is included and any
        // mismatch prints as JSON.
        EXPECT_EQ(to_json(batch::plan_batch(c.current, c.entry, c.policy)), to_json(c.plan));
    }
}

}  // namespace
}  // namespace weixin
