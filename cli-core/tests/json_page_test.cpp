/*
 * Tests JsonPageText, which builds a paged JSON object from items fed one at a time. For each item
 * the caller asks next_in_page() and then either adds or skips it, and finish(key) consumes the
 * page and returns text with sorted keys and the list under the given key. The second test puts
 * that text, unchanged, as the result of a response line.
 */
#include "cli-core/handler/json_page.h"

#include <gtest/gtest.h>

#include "cli-core/protocol.h"

namespace cli_core::handler {
namespace {

// One paging window: start offset, optional limit, the name of the list key and the exact text
// expected.
struct PageCase {
    std::uint64_t offset;
    std::optional<std::uint64_t> limit;
    const char* key;
    std::string text;
};

// Three items read one by one; each case cuts a page and names its list.
TEST(JsonPageText, CutsThePageAndOrdersTheKeys) {
    // Without a limit, "limit" reports the total, 3, not the page size (two records at offset 1).
    // An offset past the end (5 of 3) gives an empty list, and a limit beyond the rest (9 from
    // offset 2) is reported as given.
    const std::vector<PageCase> cases = {
        {0, std::nullopt, "messages", R"({"limit":3,"messages":[1,{"a":"x"},3],"offset":0,"total":3})"},
        {1, std::nullopt, "records", R"({"limit":3,"offset":1,"records":[{"a":"x"},3],"total":3})"},
        {1, 1, "messages", R"({"limit":1,"messages":[{"a":"x"}],"offset":1,"total":3})"},
        {0, 0, "messages", R"({"limit":0,"messages":[],"offset":0,"total":3})"},
        {5, 2, "records", R"({"limit":2,"offset":5,"records":[],"total":3})"},
        {2, 9, "messages", R"({"limit":9,"messages":[3],"offset":2,"total":3})"},
    };
    const std::vector<nlohmann::json> items = {1, {{"a", "x"}}, 3};
    for (const PageCase& c : cases) {
        JsonPageText page(c.offset, c.limit, 0);
        // Skipped items still reach the page, which is why "total" is 3 in every case.
        for (const auto& item : items) page.next_in_page() ? page.add(item) : page.skip();
        EXPECT_EQ(std::move(page).finish(c.key), c.text) << c.offset << " " << c.key;
    }
}

TEST(JsonPageText, BecomesTheResultOfAResponseLine) {
    JsonPageText page(0, std::nullopt, 1 << 20);
    // The expected text keeps é as raw UTF-8 but escapes the newline.
    page.add("\u00e9\n");
    const std::string expected =
        R"({"id":"7","result":{"limit":1,"messages":["é\n"],"offset":0,"total":1}})";
    // ok_text places the finished text as a nested object, not as a quoted string.
    Response response = Response::ok_text("7", std::move(page).finish("messages"));
    EXPECT_EQ(response_line(response), expected);
    // A moved response yields the same line as one passed by reference.
    EXPECT_EQ(response_line(std::move(response)), expected);
}

}  // namespace
}  // namespace cli_core::handler
