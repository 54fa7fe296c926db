#include "tools/tool_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/tool_call.h"

namespace tools {
namespace {

using nlohmann::json;

TEST(ToolResultTest, ErrorResultIsWrittenWithOneTextItem) {
    EXPECT_EQ(to_json(ToolResult::error("Missing required parameter: path")),
              json::parse(R"({"content": [{"text": "Missing required parameter: path",
                              "type": "text"}], "is_error": true})"));
}

TEST(ToolResultTest, ImageAndTextItemsKeepTheirOrder) {
    const ToolResult result{{ToolContent::image("aGk=", "image/png"), ToolContent::text("ok")}};
    EXPECT_EQ(to_json(result), json::parse(R"({"content": [
        {"data": "aGk=", "media_type": "image/png", "type": "image"},
        {"text": "ok", "type": "text"}], "is_error": false})"));
}

TEST(ToolResultTest, BlockSourcesHaveTheirEventTexts) {
    EXPECT_EQ(to_string(ToolBlockSource::explicit_human_deny), "explicit_human_deny");
    EXPECT_EQ(to_string(ToolBlockSource::policy_deny), "policy_deny");
}

}  // namespace
}  // namespace tools
