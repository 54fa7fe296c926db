// The written and read forms of the channel's records, and configuration normalisation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json_writer.h"
#include "weixin/config.h"
#include "weixin/types.h"

namespace weixin {
namespace {

using nlohmann::json;

// The default runtime state is written with sorted keys: status "connecting", an empty cursor, a
// 35000 ms time-out and no failures.
TEST(WeixinRecords, WrittenFormsHaveSortedKeysAndNullForAbsentValues) {
    EXPECT_EQ(platform::write_json(to_json(WeixinRuntimeState{})),
              R"({"consecutive_failures":0,"cursor":"","status":"connecting","timeout_ms":35000})");
    // Absent optional values are written as an explicit null rather than omitted.
    const json event = to_json(WeixinRuntimeEvent{});
    ASSERT_TRUE(event.contains("message"));
    EXPECT_TRUE(event["message"].is_null());
    const json updates = to_json(WeixinUpdatesResult{});
    EXPECT_TRUE(updates.at("timeout_ms").is_null());
    EXPECT_TRUE(updates.at("error_code").is_null());
    WeixinPollResult waiting;
    waiting.status = "wait";
    EXPECT_EQ(to_json(waiting),
              json::parse(R"({"status":"wait","account_id":null,"token":null,"base_url":null,
                              "user_id":null,"redirect_host":null,"message":null})"));
}

TEST(WeixinRecords, RuntimeStateReaderIsStrict) {
    const WeixinRuntimeState connected{RuntimeStatus::connected, "c", 35000, 0};
    struct Case {
        const char* input;
        std::optional<WeixinRuntimeState> state;
        const char* error;
    };
    // The reader ignores unknown keys and accepts the positional array form. It also accepts the
    // status in map form {"connected": null}. Variant names are case-sensitive.
    // consecutive_failures must fit in 32 bits, and 4294967296 is one past that limit. timeout_ms
    // rejects negatives and fractions, and cursor rejects null. An array must have exactly four
    // elements, and a bare string is not a state.
    const Case cases[] = {
        {R"({"status":"connected","cursor":"c","timeout_ms":35000,"consecutive_failures":0,"x":1})",
         connected, ""},
        {R"(["connected","c",35000,0])", connected, ""},
        {R"({"status":{"connected":null},"cursor":"c","timeout_ms":35000,"consecutive_failures":0})",
         connected, ""},
        {R"({"status":"connected","cursor":"c","timeout_ms":35000})", std::nullopt,
         "missing field `consecutive_failures`"},
        {R"({"status":"Connected","cursor":"c","timeout_ms":1,"consecutive_failures":0})",
         std::nullopt,
         "unknown variant `Connected`, expected one of `connecting`, `connected`, "
         "`reconnecting`, `degraded`"},
        {R"({"status":5,"cursor":"c","timeout_ms":1,"consecutive_failures":0})", std::nullopt,
         "invalid type: integer `5`, expected string or map"},
        {R"({"status":"connected","cursor":"c","timeout_ms":1,"consecutive_failures":4294967296})",
         std::nullopt, "invalid value: integer `4294967296`, expected u32"},
        {R"({"status":"connected","cursor":"c","timeout_ms":-1,"consecutive_failures":0})",
         std::nullopt, "invalid value: integer `-1`, expected u64"},
        {R"({"status":"connected","cursor":"c","timeout_ms":1.5,"consecutive_failures":0})",
         std::nullopt, "invalid type: floating point `1.5`, expected u64"},
        {R"({"status":"connected","cursor":null,"timeout_ms":1,"consecutive_failures":0})",
         std::nullopt, "invalid type: null, expected a string"},
        {R"(["connected","c",35000,0,1])", std::nullopt,
         "invalid length 5, expected fewer elements in array"},
        {R"(["connected","c",35000])", std::nullopt,
         "invalid length 3, expected struct WeixinRuntimeState with 4 elements"},
        {R"("connected")", std::nullopt,
         "invalid type: string \"connected\", expected struct WeixinRuntimeState"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto state = platform::read_value<WeixinRuntimeState>(json::parse(c.input));
        if (c.state) {
            ASSERT_TRUE(state) << state.error();
            EXPECT_EQ(*state, *c.state);
        } else {
            ASSERT_FALSE(state);
            EXPECT_EQ(state.error(), c.error);
        }
    }
}

// Every field is required: a policy missing flush_media_only fails, and an entry array needs all
// four elements. A batch state is read from its four-element array form.
TEST(WeixinRecords, BatchRecordsRequireEveryField) {
    auto policy = platform::read_value<WeixinBatchPolicy>(
        json::parse(R"({"delay_ms":1,"media_only_hold_ms":2})"));
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error(), "missing field `flush_media_only`");
    auto entry = platform::read_value<WeixinBatchEntry>(json::parse(R"(["t",true,"id"])"));
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "invalid length 3, expected struct WeixinBatchEntry with 4 elements");
    auto state = platform::read_value<WeixinBatchState>(json::parse(R"(["t",true,["a"],false])"));
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->message_ids, std::vector<std::string>{"a"});
}

// Parses the text and normalises it the way the host's configuration would be.
WeixinConfig normalized(const char* text) {
    return config::normalize_config_value(json::parse(text));
}

TEST(WeixinConfigNormalization, DefaultsForAnythingUnusable) {
    const json defaults = to_json(WeixinConfig{});
    EXPECT_EQ(defaults["base_url"], std::string(kDefaultBaseUrl));
    EXPECT_EQ(defaults["dm_policy"], "open");
    EXPECT_EQ(defaults["group_policy"], "disabled");
    // Every input here leaves all defaults in place. Non-objects and unknown keys are ignored.
    // Policy names are neither trimmed nor case-folded, so " allowlist" and "Allowlist" are
    // refused, and "pairing" is not a group policy. enabled must be a real boolean. A blank
    // baseUrl or token, a non-string baseUrl and an object allowFrom are ignored.
    for (const char* input : {"null", "3", R"("x")", "[1]", "{}", R"({"other":1})",
                              R"({"dmPolicy":" allowlist","groupPolicy":"pairing"})",
                              R"({"dmPolicy":"Allowlist","enabled":"true","baseUrl":"  "})",
                              R"({"enabled":1,"baseUrl":5,"allowFrom":{"a":1},"token":"  "})"}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(to_json(normalized(input)), defaults);
    }
}

TEST(WeixinConfigNormalization, EachInputKeyByItsRule) {
    // Trimming covers the ideographic space and tab. Trailing slashes are stripped from baseUrl,
    // and a cdnBaseUrl made only of slashes becomes empty. A string allowFrom is split on commas
    // with blank parts dropped, and an array groupAllowFrom drops empty and non-string entries.
    const WeixinConfig config = normalized(R"({
        "accountId":" bot ","token":"\u3000tok\t","baseUrl":"  https://h.example/api// ",
        "cdnBaseUrl":"///","dmPolicy":"pairing","groupPolicy":"open",
        "allowFrom":" a , ,b,","groupAllowFrom":["g1 ","",3,"g2"],
        "splitMultilineMessages":true,"enabled":true,"defaultAgentId":"agent"})");
    EXPECT_EQ(config.account_id, "bot");
    EXPECT_EQ(config.token, "tok");
    EXPECT_EQ(config.base_url, "https://h.example/api");
    EXPECT_EQ(config.cdn_base_url, "");
    EXPECT_EQ(config.dm_policy, DmPolicy::pairing);
    EXPECT_EQ(config.group_policy, GroupPolicy::open);
    EXPECT_EQ(config.allow_from, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(config.group_allow_from, (std::vector<std::string>{"g1", "g2"}));
    EXPECT_TRUE(config.split_multiline_messages);
    EXPECT_TRUE(config.enabled);
    EXPECT_EQ(config.default_agent_id, "agent");
    // Only the ASCII comma separates entries; semicolons and the fullwidth comma stay inside one
    // entry.
    EXPECT_EQ(normalized(R"({"allowFrom":"a;b，c"})").allow_from,
              std::vector<std::string>{"a;b，c"});
}

// The written form uses snake_case keys such as base_url and dm_policy, while the reader takes
// camelCase keys like baseUrl and dmPolicy. Fed back in, only the keys spelled alike in both forms
// survive: token and enabled.
TEST(WeixinConfigNormalization, WrittenFormFedBackKeepsOnlyTokenAndEnabled) {
    WeixinConfig written;
    written.account_id = "bot";
    written.token = "tok";
    written.base_url = "https://other.example";
    written.dm_policy = DmPolicy::disabled;
    written.enabled = true;
    WeixinConfig expected;
    expected.token = "tok";
    expected.enabled = true;
    EXPECT_EQ(to_json(config::normalize_config_value(to_json(written))), to_json(expected));
}

}  // namespace
}  // namespace weixin
