/*
 * Tests the JSON reading layer. describe_json_value renders a value for error text, and read_value
 * reads scalars, containers and optionals, plus any type that has a read_json(const Json&,
 * std::type_identity<T>) overload here. read_enum and read_tag map names to variants, and
 * RecordReader fills a struct from either an object or an array. Provider's reader reaches Status
 * and a vector of Model through read_value, so nested reads use the same path as top-level ones.
 * Every failure is checked by its exact message text, which pins the wording as well as the
 * outcome.
 */
#include "platform/record_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json_reader.h"

namespace platform {
namespace {

// A parse failure marks the test failed but still returns a null Json, so the caller can go on and
// report the reader's error.
Json parsed(std::string_view text) {
    auto value = parse_json(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Json();
}

// Returns the error message for text that must not convert to T. If the text does convert, the
// placeholder "(read)" makes the caller's EXPECT_EQ fail with a readable value instead of calling
// error() on a success.
template <class T>
std::string failure(std::string_view text) {
    const auto result = read_value<T>(parsed(text));
    EXPECT_FALSE(result) << text;
    return result ? std::string("(read)") : result.error();
}

TEST(DescribeJsonValue, NamesEachKind) {
    EXPECT_EQ(describe_json_value(parsed("null")), "null");
    EXPECT_EQ(describe_json_value(parsed("true")), "boolean `true`");
    EXPECT_EQ(describe_json_value(parsed("5")), "integer `5`");
    // A Json built from a C++ int holds a signed integer, while the parser stores 5 as unsigned;
    // both kinds must describe the same way.
    EXPECT_EQ(describe_json_value(Json(5)), "integer `5`");
    EXPECT_EQ(describe_json_value(parsed("-1")), "integer `-1`");
    EXPECT_EQ(describe_json_value(parsed("1.5")), "floating point `1.5`");
    // Whole floats print with a trailing .0, and very large or very small ones print in full
    // positional form, never with an exponent.
    EXPECT_EQ(describe_json_value(parsed("1e0")), "floating point `1.0`");
    EXPECT_EQ(describe_json_value(parsed("1e20")), "floating point `100000000000000000000.0`");
    EXPECT_EQ(describe_json_value(parsed("-1.5e-7")), "floating point `-0.00000015`");
    EXPECT_EQ(describe_json_value(parsed("-0.0")), "floating point `-0.0`");
    EXPECT_EQ(describe_json_value(parsed(R"("x")")), R"(string "x")");
    EXPECT_EQ(describe_json_value(parsed(R"("a\"b\\c\n\u0001")")), R"(string "a\"b\\c\n\u{1}")");
    EXPECT_EQ(describe_json_value(parsed("[1]")), "sequence");
    EXPECT_EQ(describe_json_value(parsed("{}")), "map");
}

TEST(ReadValue, ReadsScalarsOfTheirOwnKindOnly) {
    EXPECT_EQ(*read_value<std::string>(parsed(R"("x")")), "x");
    EXPECT_EQ(*read_value<bool>(parsed("false")), false);
    EXPECT_EQ(*read_value<std::uint32_t>(parsed("4294967295")), 4294967295u);
    EXPECT_EQ(*read_value<std::uint32_t>(Json(7)), 7u);  // built from a C++ int
    EXPECT_EQ(*read_value<std::int32_t>(parsed("-2147483648")), -2147483648);
    EXPECT_EQ(*read_value<std::uint64_t>(parsed("18446744073709551615")), UINT64_MAX);
    EXPECT_EQ(*read_value<std::int64_t>(parsed("-9223372036854775808")), INT64_MIN);
    // An integer reads into a floating type, but a float never reads into an integer type, not
    // even 1e0, whose value is whole.
    EXPECT_EQ(*read_value<double>(parsed("3")), 3.0);
    EXPECT_EQ(*read_value<float>(parsed("0.5")), 0.5f);
    EXPECT_EQ(*read_value<Json>(parsed("[null]")), Json::array({nullptr}));

    EXPECT_EQ(failure<std::string>("5"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(failure<std::string>("null"), "invalid type: null, expected a string");
    EXPECT_EQ(failure<bool>("1"), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(failure<std::uint32_t>(R"("x")"), R"(invalid type: string "x", expected u32)");
    EXPECT_EQ(failure<std::uint32_t>("1.5"), "invalid type: floating point `1.5`, expected u32");
    EXPECT_EQ(failure<std::uint32_t>("1e0"), "invalid type: floating point `1.0`, expected u32");
    // Out-of-range integers are reported as "invalid value" rather than "invalid type", because
    // the kind matches and only the range fails. For example, 4294967296 is one past the u32
    // maximum, and -1 fails for every unsigned width.
    EXPECT_EQ(failure<std::uint32_t>("4294967296"),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(failure<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(failure<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(failure<std::int32_t>("2147483648"),
              "invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(failure<std::int64_t>("9223372036854775808"),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(failure<double>("true"), "invalid type: boolean `true`, expected f64");
}

using StringMap = std::map<std::string, std::string>;

TEST(ReadValue, ReadsContainers) {
    EXPECT_EQ(*read_value<std::vector<std::uint32_t>>(parsed("[1,2]")),
              (std::vector<std::uint32_t>{1, 2}));
    // Elements are read in order and the first bad one ends the read, so -2 is reported and -3 is
    // never reached.
    EXPECT_EQ(failure<std::vector<std::uint32_t>>("{}"), "invalid type: map, expected a sequence");
    EXPECT_EQ(failure<std::vector<std::uint32_t>>("[1,-2,-3]"),
              "invalid value: integer `-2`, expected u32");

    const auto map = read_value<StringMap>(parsed(R"({"b":"2","a":"1"})"));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("a"), "1");
    EXPECT_EQ(failure<StringMap>(R"({"a":1})"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(failure<StringMap>("[]"), "invalid type: sequence, expected a map");

    // null reads as an empty optional. Any other value must read as the inner type, and its error
    // names that inner type, not the optional.
    EXPECT_EQ(*read_value<std::optional<std::string>>(parsed("null")), std::nullopt);
    EXPECT_EQ(failure<std::optional<std::string>>("1"),
              "invalid type: integer `1`, expected a string");
}

enum class Status { connected, paused, stopped };
// read_enum pairs each name with the enumerator at the same position, so this list must follow the
// declaration order of Status.
constexpr std::string_view status_names[] = {"connected", "paused", "stopped"};

// read_value<Status> picks up this overload. The type_identity tag lets read_json overloads differ
// only in the type they produce.
ReadResult<Status> read_json(const Json& value, std::type_identity<Status>) {
    return read_enum<Status>(value, status_names);
}

TEST(ReadEnum, ReadsUnitVariantsByName) {
    EXPECT_EQ(*read_value<Status>(parsed(R"("paused")")), Status::paused);
    // A map with a single key and a null value is accepted as well, and its key is matched by name
    // just like the plain string form.
    EXPECT_EQ(*read_value<Status>(parsed(R"({"stopped":null})")), Status::stopped);
    // Names match case-sensitively, and the message lists every name in declared order.
    EXPECT_EQ(failure<Status>(R"("Paused")"),
              "unknown variant `Paused`, expected one of `connected`, `paused`, `stopped`");
    EXPECT_EQ(failure<Status>("1"), "invalid type: integer `1`, expected string or map");
    EXPECT_EQ(failure<Status>(R"({"paused":null,"stopped":null})"),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(failure<Status>(R"({"paused":1})"), "invalid type: integer `1`, expected unit");

    // The message's wording depends on how many names there are. One name is quoted alone, two are
    // joined by "or", three or more follow "one of" with commas, and none gives "there are no
    // variants".
    constexpr std::string_view one[] = {"a"};
    constexpr std::string_view two[] = {"user", "assistant"};
    EXPECT_EQ(unknown_variant_message("x", one), "unknown variant `x`, expected `a`");
    EXPECT_EQ(unknown_variant_message("x", two),
              "unknown variant `x`, expected `user` or `assistant`");
    EXPECT_EQ(unknown_variant_message("x", {}), "unknown variant `x`, there are no variants");
}

struct Model {
    std::string name;
    std::optional<std::uint32_t> context_window;
    bool enabled = true;
};

ReadResult<Model> read_json(const Json& value, std::type_identity<Model>) {
    // This list fixes the element order for array input, and its size is the count named in length
    // errors ("with 3 elements").
    static constexpr std::string_view fields[] = {"name", "context_window", "enabled"};
    RecordReader record(value, "struct Model", fields);
    Model model;
    record.required("name", model.name);
    record.optional("context_window", model.context_window);
    record.defaulted("enabled", model.enabled);
    // finish, not each call, decides the error. In the tests below, a wrong value is reported
    // ahead of a missing required field that was requested earlier.
    return record.finish(std::move(model));
}

struct Provider {
    std::string id;
    Status status = Status::connected;
    std::vector<Model> models;
};

ReadResult<Provider> read_json(const Json& value, std::type_identity<Provider>) {
    static constexpr std::string_view fields[] = {"id", "status", "models"};
    RecordReader record(value, "struct Provider", fields);
    Provider provider;
    record.required("id", provider.id);
    record.required("status", provider.status);
    // Because models is defaulted, a missing key leaves an empty vector. Each element is read by
    // Model's read_json, as either an object or an array.
    record.defaulted("models", provider.models);
    return record.finish(std::move(provider));
}

TEST(RecordReader, ReadsObjectsByNameAndArraysInFieldOrder) {
    const auto object = read_value<Model>(
        parsed(R"({"unknown":[1],"enabled":false,"name":"m","context_window":8192})"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->name, "m");
    EXPECT_EQ(object->context_window, 8192u);
    EXPECT_FALSE(object->enabled);

    const auto defaults = read_value<Model>(parsed(R"({"name":"m","context_window":null})"));
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ(defaults->context_window, std::nullopt);
    EXPECT_TRUE(defaults->enabled);

    const auto array = read_value<Model>(parsed(R"(["m",null,false])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->name, "m");
    EXPECT_FALSE(array->enabled);
    EXPECT_TRUE(read_value<Model>(parsed(R"(["m",null])")));  // a defaulted trailing field

    const auto nested = read_value<Provider>(
        parsed(R"({"id":"p","status":{"paused":null},"models":[{"name":"a"},["b",1,true]]})"));
    ASSERT_TRUE(nested) << nested.error();
    EXPECT_EQ(nested->status, Status::paused);
    ASSERT_EQ(nested->models.size(), 2u);
    EXPECT_EQ(nested->models[1].context_window, 1u);
}

TEST(RecordReader, ReportsTheFaultTheStandardReaderMeetsFirst) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"5", "invalid type: integer `5`, expected struct Model"},
        {"null", "invalid type: null, expected struct Model"},
        {R"("m")", R"(invalid type: string "m", expected struct Model)"},
        {"{}", "missing field `name`"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"({"name":"m","enabled":null})", "invalid type: null, expected a boolean"},
        {R"({"name":"m","context_window":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"name":"m","context_window":1.5})",
         "invalid type: floating point `1.5`, expected u32"},
        // A wrong value wins over a missing field; wrong values count in key order.
        {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"name":5,"enabled":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"name":5,"context_window":"x"})", R"(invalid type: string "x", expected u32)"},
        {"[]", "invalid length 0, expected struct Model with 3 elements"},
        {R"(["m"])", "invalid length 1, expected struct Model with 3 elements"},
        {R"([5])", "invalid type: integer `5`, expected a string"},
        {R"(["m",null,true,4])", "invalid length 4, expected fewer elements in array"},
        {R"([5,null,true,4])", "invalid type: integer `5`, expected a string"},
    };
    // A short array names the required count, while a long one asks for fewer elements. A wrong
    // first element is reported ahead of either length fault, as [5,null,true,4] shows.
    for (const auto& c : cases) EXPECT_EQ(failure<Model>(c.text), c.message) << c.text;

    EXPECT_EQ(failure<Provider>(R"({"id":"p","status":"gone"})"),
              "unknown variant `gone`, expected one of `connected`, `paused`, `stopped`");
    // An error inside a nested element comes out unchanged, with no path to that element.
    EXPECT_EQ(failure<Provider>(R"({"id":"p","status":"paused","models":[{}]})"),
              "missing field `name`");
    EXPECT_EQ(failure<Provider>(R"({"status":"paused"})"), "missing field `id`");
}

TEST(RecordReader, FinishesWithoutARecordForInPlaceReads) {
    static constexpr std::string_view fields[] = {"id"};
    std::string id;
    const Json value = Json::array();
    RecordReader record(value, "struct Single", fields);
    record.required("id", id);
    // finish() without a record reports the same errors as the record form. An empty array fails
    // the length check, and a count of 1 takes the singular "element".
    const auto result = record.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid length 0, expected struct Single with 1 element");
}

TEST(ReadTag, ReadsTheTagOfAnInternallyTaggedUnion) {
    constexpr std::string_view roles[] = {"user", "assistant"};
    const auto tag = [&](std::string_view text) {
        return read_tag(parsed(text), "role", roles, "internally tagged enum Message");
    };
    // read_tag returns the position of the tag's value in roles, so "assistant" gives 1; other
    // keys such as content do not matter.
    EXPECT_EQ(*tag(R"({"content":"x","role":"assistant"})"), 1u);
    EXPECT_EQ(tag(R"("x")").error(),
              R"(invalid type: string "x", expected internally tagged enum Message)");
    EXPECT_EQ(tag(R"({"content":"x"})").error(), "missing field `role`");
    // The tag must be a string. An integer tag is refused as a variant identifier before any name
    // lookup.
    EXPECT_EQ(tag(R"({"role":0})").error(),
              "invalid type: integer `0`, expected variant identifier");
    EXPECT_EQ(tag(R"({"role":"system"})").error(),
              "unknown variant `system`, expected `user` or `assistant`");
}

}  // namespace
}  // namespace platform
