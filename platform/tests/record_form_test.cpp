/*
 * Checks that a constexpr RecordForm, built from one required, one optional and one defaulted
 * field bound to Model's members, lists its keys and reads JSON into a Model. read_model parses
 * the text and then hands the value to the form, so every case exercises both parsing and reading.
 * Both reading tests loop over tables of input text, paired with either the expected field values
 * or the exact error message.
 */
#include "platform/record_form.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json_reader.h"

namespace platform {
namespace {

struct Model {
    std::string name;
    std::optional<std::uint32_t> context_window;
    bool enabled = true;
};

// The form keeps its fields in the order given here. That order is what names() reports, and it is
// what a JSON array is read against, element by element: ["a",4] fills name and then
// context_window.
constexpr RecordForm kModelForm{"struct Model", required_field("name", &Model::name),
                                optional_field("context_window", &Model::context_window),
                                defaulted_field("enabled", &Model::enabled)};

ReadResult<Model> read_model(std::string_view text) {
    const auto value = parse_json(text);
    EXPECT_TRUE(value) << text;
    // If parsing fails, the EXPECT above already marks the test failed, and the form still reads a
    // null Json, so the caller's assertion also shows the reader's error.
    return kModelForm.read(value ? *value : Json());
}

TEST(RecordForm, ListsItsKeysInDeclaredOrder) {
    const std::vector<std::string_view> names(kModelForm.names().begin(), kModelForm.names().end());
    EXPECT_EQ(names, (std::vector<std::string_view>{"name", "context_window", "enabled"}));
}

TEST(RecordForm, ReadsEachFieldByItsRule) {
    const struct {
        const char* text;
        const char* name;
        std::optional<std::uint32_t> context_window;
        bool enabled;
    } cases[] = {
        {R"({"name":"m"})", "m", std::nullopt, true},
        {R"({"name":"m","context_window":null,"enabled":false,"other":1})", "m", std::nullopt,
         false},
        {R"({"context_window":8,"name":"n"})", "n", 8u, true},
        {R"(["a",4])", "a", 4u, true},
        {R"(["a",null,false])", "a", std::nullopt, false},
    };
    // Each case pins one rule. A missing optional field reads as nullopt, and a missing defaulted
    // field keeps the member initializer's true. An unknown key such as "other" is skipped, and a
    // two-element array leaves the trailing defaulted field untouched.
    for (const auto& c : cases) {
        const auto model = read_model(c.text);
        ASSERT_TRUE(model) << c.text << ": " << model.error();
        EXPECT_EQ(model->name, c.name) << c.text;
        EXPECT_EQ(model->context_window, c.context_window) << c.text;
        EXPECT_EQ(model->enabled, c.enabled) << c.text;
    }
}

TEST(RecordForm, FailsWithTheReadersMessages) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"{}", "missing field `name`"},
        {R"({"context_window":1})", "missing field `name`"},
        {R"({"name":"m","enabled":null})", "invalid type: null, expected a boolean"},
        {R"({"name":5,"context_window":"x"})", R"(invalid type: string "x", expected u32)"},
        {R"(["m"])", "invalid length 1, expected struct Model with 3 elements"},
        {"7", "invalid type: integer `7`, expected struct Model"},
    };
    // With two wrong values, as in {"name":5,"context_window":"x"}, the error names the string "x"
    // rather than the integer 5.
    for (const auto& c : cases) {
        const auto model = read_model(c.text);
        ASSERT_FALSE(model) << c.text;
        EXPECT_EQ(model.error(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace platform
