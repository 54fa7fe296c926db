/*
 * A stub Tool checks how tool_to_schema writes a tool and how the registry stores, replaces and
 * splits tools. The stub returns fixed answers and falls back to the Tool base defaults for tags
 * and prompt hints unless with_hints is set. The schema tests compare whole JSON objects, so any
 * extra or missing key fails them.
 */
#include "tools/framework/tool_registry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tools {
namespace {

using nlohmann::json;

// A tool with fixed answers; optional operations are overridden only when asked.
class StubTool : public Tool {
public:
    StubTool(std::string name, std::string description, bool deferred = false,
             bool with_hints = false)
        : name_(std::move(name)),
          description_(std::move(description)),
          deferred_(deferred),
          with_hints_(with_hints) {}

    std::string_view name() const override { return name_; }
    std::string description() const override { return description_; }
    json parameters() const override { return {{"type", "object"}}; }
    bool deferred() const override { return deferred_; }
    // Without hints, every optional member returns the base-class answer, so the test sees the
    // true defaults.
    std::vector<std::string> tags() const override {
        return with_hints_ ? std::vector<std::string>{"files"} : Tool::tags();
    }
    std::optional<std::string> prompt_snippet() const override {
        return with_hints_ ? std::optional<std::string>("Reads files") : Tool::prompt_snippet();
    }
    std::optional<std::vector<std::string>> prompt_guidelines() const override {
        // An engaged but empty vector, to tell "given but empty" apart from "not given".
        return with_hints_ ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                           : Tool::prompt_guidelines();
    }
    ToolResult execute(json, const platform::CancellationToken*,
                       const ProgressCallback&) const override {
        // Echoes the tool's name; the tests here never call it.
        return ToolResult::text(name_);
    }

private:
    std::string name_;
    std::string description_;
    bool deferred_;
    bool with_hints_;
};

TEST(ToolSchemaTest, ToolWithDefaultsHasNoPromptHints) {
    // With the defaults, tags is written as an empty array and both prompt keys are left out.
    EXPECT_EQ(tool_to_schema(StubTool("read", "Read a file")),
              json::parse(R"({"deferred": false, "description": "Read a file",
                  "input_schema": {"type": "object"}, "name": "read", "tags": []})"));
}

TEST(ToolSchemaTest, PromptHintsAppearWhenGivenEvenWhenEmpty) {
    // Empty guidelines still appear as [], because presence rather than content decides.
    EXPECT_EQ(tool_to_schema(StubTool("read", "Read a file", true, true)),
              json::parse(R"({"deferred": true, "description": "Read a file",
                  "input_schema": {"type": "object"}, "name": "read",
                  "prompt_guidelines": [], "prompt_snippet": "Reads files",
                  "tags": ["files"]})"));
}

TEST(ToolRegistryTest, LaterToolOfTheSameNameReplacesTheEarlierAndLookupIsExact) {
    ToolRegistry registry;
    // Both tools share one name: the later replaces the earlier, so one schema remains. Lookup is
    // case-sensitive, so "Read" finds nothing.
    registry.register_all({std::make_shared<StubTool>("read", "first"),
                           std::make_shared<StubTool>("read", "second")});
    ASSERT_NE(registry.get("read"), nullptr);
    EXPECT_EQ(registry.get("read")->description(), "second");
    EXPECT_EQ(registry.get("Read"), nullptr);
    EXPECT_EQ(registry.to_schemas().size(), 1u);
}

TEST(ToolRegistryTest, SchemasAreSplitByDeferredFlag) {
    ToolRegistry registry;
    registry.register_tool(std::make_shared<StubTool>("ocr", "", true));
    registry.register_tool(std::make_shared<StubTool>("read", ""));
    registry.register_tool(std::make_shared<StubTool>("ls", ""));
    EXPECT_EQ(registry.to_schemas().size(), 3u);
    // Static schemas are those of non-deferred tools, so 3 tools with 1 deferred split into 2 and
    // 1.
    EXPECT_EQ(registry.to_static_schemas().size(), 2u);
    const auto deferred = registry.to_deferred_schemas();
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0]["name"], "ocr");
}

}  // namespace
}  // namespace tools
