/*
 * Checks the json_member lookups. The pointer lookup returns a key's value inside an object, or
 * null for a missing key or a value that is not an object. The typed accessors yield a result only
 * when the member exists and holds their own kind.
 */
#include "platform/json_member.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace platform {
namespace {

TEST(JsonMember, ReadsAMemberOfItsOwnKindOnly) {
    const Json object = {{"s", "text"}, {"t", true}, {"n", 7}, {"neg", -1}, {"f", 1.0}};
    EXPECT_EQ(json_member(object, "f"), &object["f"]);
    EXPECT_EQ(json_member(object, "missing"), nullptr);
    EXPECT_EQ(json_member(Json::array({"f"}), "f"), nullptr);

    // Each row states what every typed accessor should yield. -1 and 1.0 are numbers, yet neither
    // gives an unsigned count. Arrays and plain strings give nothing for any key.
    const struct {
        Json value;
        const char* key;
        const char* text;  // null: no string member
        std::optional<bool> flag;
        std::optional<std::uint64_t> count;
    } cases[] = {
        {object, "s", "text", std::nullopt, std::nullopt},
        {object, "t", nullptr, true, std::nullopt},
        {object, "n", nullptr, std::nullopt, 7u},
        {object, "neg", nullptr, std::nullopt, std::nullopt},
        {object, "f", nullptr, std::nullopt, std::nullopt},
        {object, "missing", nullptr, std::nullopt, std::nullopt},
        {Json::array({"s", "t"}), "s", nullptr, std::nullopt, std::nullopt},
        {Json("s"), "s", nullptr, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string* text = string_member(c.value, c.key);
        ASSERT_EQ(text != nullptr, c.text != nullptr) << c.key;
        if (text != nullptr) {
            EXPECT_EQ(*text, c.text) << c.key;
        }
        // The fallback "none" is returned whenever string_member would return null.
        EXPECT_EQ(string_member_or(c.value, c.key, "none"), c.text ? c.text : "none") << c.key;
        EXPECT_EQ(bool_member(c.value, c.key), c.flag) << c.key;
        EXPECT_EQ(unsigned_member(c.value, c.key), c.count) << c.key;
    }
}

}  // namespace
}  // namespace platform
