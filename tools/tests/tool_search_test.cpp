/*
 * Checks ToolSearchTool, which matches a query's tokens against the names, descriptions and tags
 * of deferred tool entries and returns the scored matches as JSON. It covers errors for missing or
 * blank queries, token matching and scores, Chinese word segmentation, clamping of the limit,
 * merging of external entries passed with the query, and the exact compact output.
 */
#include "tools/tool_search/tool_search.h"

#include <fmt/format.h>

#include "tools/tests/file_tool_fixture.h"

namespace tools {
namespace {

// Every entry gets the same trivial object schema, so only the name, description and tags affect
// matching.
DeferredToolEntry entry(std::string name, std::string description,
                        std::vector<std::string> tags = {}) {
    return {std::move(name), std::move(description), std::move(tags), {{"type", "object"}}};
}

// Every call here must succeed; the tool's text result is parsed back as JSON.
nlohmann::json search(const ToolSearchTool& tool, nlohmann::json input) {
    const auto result = tool.execute(std::move(input), nullptr, {});
    EXPECT_FALSE(result.is_error) << result_text(result);
    return nlohmann::json::parse(result_text(result));
}

// Keeps the result's order, so the comparisons also check the ranking.
std::vector<std::pair<std::string, int>> scored(const nlohmann::json& result) {
    std::vector<std::pair<std::string, int>> names;
    for (const auto& match : result["matches"]) names.emplace_back(match["name"], match["score"]);
    return names;
}

using Scores = std::vector<std::pair<std::string, int>>;

TEST(ToolSearchTest, ErrorsForMissingOrBlankQueries) {
    const ToolSearchTool tool({});
    EXPECT_EQ(result_text(tool.execute({{"limit", 3}}, nullptr, {})),
              "Missing required parameter: query");
    // The query holds only whitespace, including the ideographic space U+3000, and counts as
    // blank.
    const auto blank = tool.execute({{"query", " \t\u3000"}}, nullptr, {});
    EXPECT_TRUE(blank.is_error);
    EXPECT_EQ(result_text(blank), "Parameter `query` must not be empty or whitespace-only");
}

TEST(ToolSearchTest, EveryTokenMustOccurAndPlacesScoreDifferently) {
    const ToolSearchTool tool({
        entry("ocr", "Recognise text in an image"),
        entry("ocr_pdf", "Recognise text in documents"),
        entry("camera", "Take a photo", {"image", "picture image"}),
        entry("Viewer", "Show an image ocr result?"),
    });
    // Tokens match case-insensitively. Each must occur somewhere in the entry: "ocr_pdf" lacks
    // "image" and "camera" lacks "ocr", so both drop out.
    EXPECT_EQ(scored(search(tool, {{"query", "  OCR image  ocr"}})),
              (Scores{{"ocr", 5}, {"Viewer", 4}}));
    EXPECT_EQ(scored(search(tool, {{"query", "image"}})),
              (Scores{{"Viewer", 2}, {"ocr", 2}, {"camera", 1}}));
    EXPECT_EQ(scored(search(tool, {{"query", "result?"}})), (Scores{{"Viewer", 4}}));
    // "photo?" matches nothing although "photo" is in camera's description, so trailing
    // punctuation stays part of the token.
    EXPECT_EQ(search(tool, {{"query", "photo?"}})["total"], 0);
}

TEST(ToolSearchTest, ChineseQueriesAreCutIntoWords) {
    const ToolSearchTool tool(
        {entry("send_mail", "发送一封电子邮件"), entry("calendar", "创建日历事件")});
    // "发送邮件" is not a substring of "发送一封电子邮件", so the match needs both to be cut into words.
    // "calendar" shares no word with the query.
    EXPECT_EQ(scored(search(tool, {{"query", "发送邮件"}})), (Scores{{"send_mail", 4}}));
}

TEST(ToolSearchTest, LimitDefaultsAndClamps) {
    std::vector<DeferredToolEntry> catalogue;
    for (int i = 0; i < 150; ++i)
        catalogue.push_back(entry(fmt::format("tool{:03}", i), "does things"));
    const ToolSearchTool tool(catalogue);
    const struct {
        nlohmann::json limit;
        std::size_t expected;
    } cases[] = {{nullptr, 10}, {0, 1}, {250, 100}, {-1, 10}, {5.0, 10}, {"7", 10}, {42, 42}};
    for (const auto& c : cases) {
        nlohmann::json input = {{"query", "things"}};
        if (!c.limit.is_null()) input["limit"] = c.limit;
        const auto result = search(tool, input);
        EXPECT_EQ(result["limit"], c.expected) << c.limit;
        EXPECT_EQ(result["total"], c.expected) << c.limit;
        EXPECT_EQ(result["matches"].size(), c.expected) << c.limit;
    }
}

TEST(ToolSearchTest, ExternalEntriesJoinUnlessInvalidOrShadowed) {
    const ToolSearchTool tool({entry("mail", "catalogue mail")});
    // External entries can be objects or arrays of name, description, tags and schema. The first
    // one is shadowed by the catalogue's "mail".
    const nlohmann::json external = {
        {{"name", "mail"}, {"description", "external mail"}, {"input_schema", nullptr}},
        {"mailer", "external mail sender", {"smtp"}, {{"type", "object"}}},
    };
    EXPECT_EQ(scored(search(tool, {{"query", "mail"}, {"external_deferred", external}})),
              (Scores{{"mail", 5}, {"mailer", 5}}));
    EXPECT_EQ(search(tool, {{"query", "mail"},
                            {"external_deferred", external}})["matches"][0]["description"],
              "catalogue mail");

    // An external entry without input_schema is dropped.
    const nlohmann::json broken = {{{"name", "mailer"}, {"description", "mail"}}};
    EXPECT_EQ(scored(search(tool, {{"query", "mail"}, {"external_deferred", broken}})),
              (Scores{{"mail", 5}}));
}

TEST(ToolSearchTest, ResultIsCompactJsonWithSortedKeys) {
    const ToolSearchTool tool({entry("ocr", "Read Text", {"Scan"})});
    // Keys are sorted, with no spaces. The query is trimmed, and tags keep their case.
    EXPECT_EQ(
        result_text(tool.execute({{"query", " Text "}}, nullptr, {})),
        R"({"limit":10,"matches":[{"description":"Read Text","input_schema":{"type":"object"},)"
        R"("name":"ocr","score":2,"tags":["Scan"]}],"query":"Text","total":1})");
}

}  // namespace
}  // namespace tools
