/*
 * Reads the channel configuration and single fields out of loosely typed JSON without failing.
 * optional_string_field trims a string member and turns blank into none; string_field and
 * trimmed_url_field build on it. normalize_config_value applies these, the two policy-word readers
 * and list_field to each known key.
 */
#include "weixin/config.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "platform/json_member.h"
#include "platform/unicode.h"

namespace weixin::config {
namespace {

using platform::Json;
using platform::json_member;

// Blank pieces are dropped, so "a,,b" yields two entries.
void add_trimmed(std::vector<std::string>& list, std::string_view piece) {
    std::string_view trimmed = platform::trim_white_space(piece);
    if (!trimmed.empty()) list.emplace_back(trimmed);
}

// A comma-separated string or an array of strings; anything else gives no entries.
std::vector<std::string> list_field(const Json& object, std::string_view key) {
    std::vector<std::string> list;
    const Json* value = json_member(object, key);
    if (value == nullptr) return list;
    if (value->is_string()) {
        std::string_view rest = value->get_ref<const std::string&>();
        // For "a, b ," the pieces are "a", " b " and " ", giving ["a","b"]. The last piece comes
        // from substr with npos, which takes the rest of the string.
        while (true) {
            const std::size_t comma = rest.find(',');
            add_trimmed(list, rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    } else if (value->is_array()) {
        for (const Json& element : *value) {
            if (element.is_string()) add_trimmed(list, element.get_ref<const std::string&>());
        }
    }
    return list;
}

// The exact word of the key, compared untrimmed.
std::string_view word_field(const Json& object, std::string_view key) {
    // Because the word is not trimmed, " open" matches no policy word and falls to the default.
    const std::string* word = platform::string_member(object, key);
    return word == nullptr ? std::string_view() : std::string_view(*word);
}

DmPolicy dm_policy_field(const Json& object) {
    const std::string_view word = word_field(object, "dmPolicy");
    if (word == "pairing") return DmPolicy::pairing;
    if (word == "disabled") return DmPolicy::disabled;
    if (word == "allowlist") return DmPolicy::allowlist;
    // A missing, non-string or unknown word admits direct messages.
    return DmPolicy::open;
}

GroupPolicy group_policy_field(const Json& object) {
    const std::string_view word = word_field(object, "groupPolicy");
    if (word == "allowlist") return GroupPolicy::allowlist;
    if (word == "open") return GroupPolicy::open;
    // Unlike direct messages, an unknown or missing group word refuses groups.
    return GroupPolicy::disabled;
}

}  // namespace

std::optional<std::string> optional_string_field(const Json& object, std::string_view key) {
    const std::string* text = platform::string_member(object, key);
    if (text == nullptr) return std::nullopt;
    std::string_view trimmed = platform::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string string_field(const Json& object, std::string_view key) {
    return optional_string_field(object, key).value_or(std::string());
}

std::string trimmed_url_field(const Json& object, std::string_view key,
                              std::string_view fallback) {
    auto url = optional_string_field(object, key);
    if (!url) return std::string(fallback);
    while (!url->empty() && url->back() == '/') url->pop_back();
    return *url;
}

WeixinConfig normalize_config_value(const Json& value) {
    WeixinConfig config;
    // A non-object keeps every member of the default-constructed WeixinConfig.
    if (!value.is_object()) return config;
    config.account_id = string_field(value, "accountId");
    config.token = string_field(value, "token");
    config.base_url = trimmed_url_field(value, "baseUrl", kDefaultBaseUrl);
    config.cdn_base_url = trimmed_url_field(value, "cdnBaseUrl", kDefaultCdnBaseUrl);
    config.dm_policy = dm_policy_field(value);
    config.group_policy = group_policy_field(value);
    config.allow_from = list_field(value, "allowFrom");
    config.group_allow_from = list_field(value, "groupAllowFrom");
    // A member that bool_member cannot read counts as false, as does a missing one.
    config.split_multiline_messages =
        platform::bool_member(value, "splitMultilineMessages").value_or(false);
    config.enabled = platform::bool_member(value, "enabled").value_or(false);
    config.default_agent_id = string_field(value, "defaultAgentId");
    return config;
}

}  // namespace weixin::config
