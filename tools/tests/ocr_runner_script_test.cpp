// The OCR runner script, run by the system python3 (without site packages, which
// only slow its start) over stand-in engine packages whose "image" files hold the
// canned recognition result.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/process.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "tools/ocr/ocr_runner.h"

namespace tools::ocr {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The outcome of one script run: exit status (-1 when none was reported) and both output streams
// as raw text.
struct ScriptRun {
    int exit_code = -1;
    std::string out, err;
};

// Each test gets a fresh temporary directory, and the runner script is written into it before the
// test body runs.
class RunnerScript : public ::testing::Test {
protected:
    // `write_runner_script` returns the script path on success; the dereference assumes the write
    // worked.
    RunnerScript() { script_ = *write_runner_script(dir_.path()); }

    // Starts `python3 -S` on the script from the temp directory, with PYTHONPATH pointing at the
    // stub engine packages and `request` passed to the process as its input.
    ScriptRun run(const std::string& request) const {
        platform::ProcessCommand command{
            "python3", {"-S", script_.string()}, dir_.path(),
            platform::environment_with({{"PYTHONPATH", KESTRUNE_TEST_DATA "/ocr_stubs"}}), request};
        // The empty second argument gives `run_process` no extra options. A failure to start is
        // recorded, and the dereference below still expects a result.
        const auto result = platform::run_process(command, {});
        EXPECT_TRUE(result);
        // A missing exit code becomes -1, which no test accepts as success.
        return {result->status->exit_code.value_or(-1), result->stdout_output.bytes,
                result->stderr_output.bytes};
    }
    // Recognises an image whose canned result is `canned`, with `options` added to the request.
    json recognize(const json& canned, json options = json::object()) const {
        // The stub engine reads its canned result from the "image" file, so each call overwrites
        // the same path with new JSON.
        const fs::path image = dir_.path() / "image.png";
        testkit::write_text_file(image, platform::write_json(canned));
        // `action` and `path` are set last, so they win over any keys the caller passed in
        // `options`.
        options["action"] = "recognize";
        options["path"] = image.string();
        const auto run_result = run(platform::write_json(options));
        EXPECT_EQ(run_result.exit_code, 0) << run_result.err;
        // The script must reply with exactly one line on stdout; anything else the engine prints
        // must not reach it.
        EXPECT_EQ(std::ranges::count(run_result.out, '\n'), 1) << run_result.out;
        auto reply = platform::parse_json(run_result.out);
        EXPECT_TRUE(reply) << run_result.out;
        // A reply that fails to parse becomes a null JSON value, so later lookups fail in
        // assertions rather than crash.
        return reply ? *reply : json();
    }

    testkit::TempDir dir_;
    fs::path script_;
};

// Builds a quadrilateral as four corner points, clockwise from the top-left (x, y), 20 wide and 5
// high unless given.
json box(double x, double y, double w = 20, double h = 5) {
    return json::array({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
}

TEST_F(RunnerScript, CheckAnswersVersionsOnly) {
    // The same compact request that `encode_runner_request` produces for the check action.
    const auto result = run(R"({"action":"check","path":null,"includeBoxes":false,"maxTextChars":0,"table":false})");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "{\"ok\": true, \"engine\": \"rapidocr\", \"runtime\": \"onnxruntime-cpu\", "
              "\"rapidocrVersion\": \"3.8.1\", \"onnxruntimeVersion\": \"1.23.2\", "
              "\"ocrVersion\": \"PP-OCRv5\", \"modelType\": \"mobile\"}\n");
    // The stub writes chatter on stdout, and the script sends it to stderr so stdout keeps only
    // the reply line.
    EXPECT_NE(result.err.find("engine chatter on stdout"), std::string::npos);
}

TEST_F(RunnerScript, FailuresAnswerOnStandardErrorWithStatusOne) {
    // A null path and a missing path give the same message; an unknown action is named in its
    // error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"action":"recognize","path":null})", "path is required"},
        {R"({"action":"recognize"})", "path is required"},
        {R"({"action":"scan"})", "unsupported action: scan"},
    };
    for (const auto& [request, error] : cases) {
        const auto result = run(request);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "{\"ok\": false, \"error\": \"" + error + "\"}\n");
    }
    // A request that is valid JSON but not an object also ends with status 1.
    EXPECT_EQ(run("[1]").exit_code, 1);
    // Without `action` the request is treated as recognize, so a missing image fails with the
    // system's file error.
    EXPECT_NE(run(R"({"path":"/no/such.png"})").err.find("No such file"), std::string::npos);
}

TEST_F(RunnerScript, ReplyCarriesTextVersionsAndTiming) {
    // Three texts but two scores: the third block gets no confidence.
    const json canned = {{"txts", {"abc", "defg", "合计"}}, {"scores", {0.95, 0.99}}, {"elapse", 0.0125}};
    const auto reply = recognize(canned, {{"maxTextChars", 5}});
    // The limit of 5 counts the joining newline: "abc", "\n" and "d" make 5 characters.
    EXPECT_EQ(reply["text"], "abc\nd");
    EXPECT_EQ(reply["truncated"], true);
    EXPECT_EQ(reply["blocks"], json::array());
    // The stub's elapse is in seconds: 0.0125 s is 12.5 ms.
    EXPECT_EQ(reply["elapsedMs"], 12);  // 12.5 rounds to even
    EXPECT_EQ(reply["rapidocrVersion"], "3.8.1");
    EXPECT_FALSE(reply.contains("table"));
    // Without a limit, the three texts fit, including the two CJK characters, so nothing is
    // truncated.
    const auto whole = recognize(canned, {{"includeBoxes", true}});
    EXPECT_EQ(whole["text"], "abc\ndefg\n合计");
    EXPECT_EQ(whole["truncated"], false);
    // With boxes requested but none supplied, each block still appears, with a null `bbox`.
    EXPECT_EQ(whole["blocks"][0], json({{"text", "abc"}, {"confidence", 0.95}, {"bbox", nullptr}}));
    EXPECT_EQ(whole["blocks"][2]["confidence"], nullptr);
}

TEST_F(RunnerScript, ReplyLineIsPlainJsonWithDefaultSeparators) {
    const fs::path image = dir_.path() / "image.png";
    testkit::write_text_file(image, R"({"txts": ["价格 ¥5"], "scores": [0.9]})");
    const auto result = run(R"({"action":"recognize","path":")" + image.string() + R"("})");
    // Keys come out in the order text, blocks, engine, with ", " and ": " separators and non-ASCII
    // text written as is rather than escaped.
    EXPECT_TRUE(result.out.starts_with("{\"text\": \"价格 ¥5\", \"blocks\": [], \"engine\": ")) << result.out;
}

TEST_F(RunnerScript, BlocksCarryBoxesAndCentres) {
    const json canned = {{"txts", {"a", "b"}}, {"scores", {0.99, 0.99}}, {"boxes", {box(0, 0, 10, 4)}}};
    // Both spellings of the flag are sent with opposite values, and boxes are returned.
    const auto reply = recognize(canned, {{"include_boxes", true}, {"includeBoxes", false}});
    EXPECT_EQ(reply["blocks"][0]["bbox"], json({{0.0, 0.0}, {10.0, 0.0}, {10.0, 4.0}, {0.0, 4.0}}));
    // The centre is the midpoint of the 10 by 4 box, (5, 2); points come back as floating-point
    // numbers.
    EXPECT_EQ(reply["blocks"][0]["center"], json({5.0, 2.0}));
    // Only one box was supplied, so the second block has a null `bbox` and no `center` key at all.
    EXPECT_EQ(reply["blocks"][1]["bbox"], nullptr);
    EXPECT_FALSE(reply["blocks"][1].contains("center"));
}

TEST_F(RunnerScript, ReviewSortsLinesIntoTheirLists) {
    // Each text and score is placed to land in a given set of review lists; a line may sit in
    // several.
    const json canned = {{"txts", {"Total 1,234.50", "2024-05-01", "15%", "3台", "plain", "数量 7"}},
                         {"scores", {0.8999, 0.9, 0.99, 0.99, 0.5, 0.99}}};
    const auto review = recognize(canned)["review"];
    const auto indexes = [&review](const char* list) {
        std::vector<int> found;
        for (const auto& item : review[list]) found.push_back(item["index"].get<int>());
        return found;
    };
    // The cut-off lies just below 0.9: 0.8999 counts as low, 0.9 does not, and 0.5 does too.
    EXPECT_EQ(indexes("lowConfidence"), (std::vector<int>{0, 4}));
    EXPECT_EQ(indexes("amountLike"), (std::vector<int>{0}));
    // Every line holding a digit is numeric-like; only "plain" has none.
    EXPECT_EQ(indexes("numericLike"), (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_EQ(indexes("dateLike"), (std::vector<int>{1}));
    // A percent sign, the unit character after 3 and the labelled count each mark a quantity-like
    // line.
    EXPECT_EQ(indexes("quantityLike"), (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(review["needsReview"], true);
    EXPECT_EQ(review["lowConfidence"][0],
              json({{"index", 0}, {"text", "Total 1,234.50"}, {"textTruncated", false}, {"confidence", 0.8999}}));
}

TEST_F(RunnerScript, ReviewTextsAreCutToTheLimit) {
    const std::string long_text(200, 'x');
    const json canned = {{"txts", {"abcdef 12", long_text + "1"}}, {"scores", {0.5, 0.5}}};
    // Limits of 2 and 3 cut without dots; from 4 on, a long text keeps limit-3 characters plus
    // "...". A text of 9 characters fits a limit of 10 whole.
    const std::vector<std::pair<int, std::string>> cases = {{2, "ab"}, {3, "abc"}, {4, "a..."}, {10, "abcdef 12"}};
    for (const auto& [limit, text] : cases)
        EXPECT_EQ(recognize(canned, {{"maxTextChars", limit}})["review"]["lowConfidence"][0]["text"], text) << limit;
    const auto item = recognize(canned)["review"]["lowConfidence"][1];
    // Without `maxTextChars`, the 201-character review text is cut to 160: 157 characters plus the
    // three dots.
    EXPECT_EQ(item["text"], std::string(157, 'x') + "...");
    EXPECT_EQ(item["textTruncated"], true);
}

TEST_F(RunnerScript, TableRebuildsAlignedRows) {
    json boxes = json::array();
    json texts = json::array();
    // Lays out a 4-row, 2-column grid, rows 30 apart and columns 100 apart, with one cell holding
    // a pipe.
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 2; ++column) {
            texts.push_back(row == 1 && column == 1 ? "a|b" : "r" + std::to_string(row) + "c" + std::to_string(column));
            boxes.push_back(box(column * 100, row * 30));
        }
    }
    const json canned = {{"txts", texts}, {"scores", json::array()}, {"boxes", boxes}};
    const auto reply = recognize(canned, {{"table", true}});
    // The first row becomes the header row, and the pipe is escaped only inside the Markdown cell.
    EXPECT_EQ(reply["table"]["markdown"],
              "| r0c0 | r0c1 |\n| --- | --- |\n| r1c0 | a\\|b |\n| r2c0 | r2c1 |\n| r3c0 | r3c1 |");
    EXPECT_EQ(reply["table"]["rowCount"], 4);
    EXPECT_EQ(reply["table"]["maxColumns"], 2);
    // The plain `text` keeps the raw "a|b", without the escape.
    EXPECT_EQ(reply["text"].get<std::string>().find("a\\|b"), std::string::npos);
    EXPECT_EQ(reply["blocks"], json::array());  // boxes are used, not shown

    // The extra box at y=60 joins row 2, giving it three cells while the others have two, and then
    // no table is produced.
    json wide = canned;
    wide["txts"].push_back("extra");
    wide["boxes"].push_back(box(200, 60));
    EXPECT_EQ(recognize(wide, {{"table", true}})["table"], nullptr);
}

TEST_F(RunnerScript, LinesCloseInHeightShareARow) {
    // Centres 10 apart with boxes 5 high: one row, so no table.
    const json canned = {{"txts", {"a", "b"}}, {"boxes", {box(0, 0), box(100, 10)}}};
    // A single row yields no table.
    EXPECT_EQ(recognize(canned, {{"table", true}})["table"], nullptr);
    const json two_rows = {{"txts", {"a", "b", "c", "d"}},
                           {"boxes", {box(0, 0), box(100, 10), box(0, 40), box(100, 40)}}};
    // Moving the second pair 40 down puts them in a separate row, giving a header row and one body
    // row.
    EXPECT_EQ(recognize(two_rows, {{"table", true}})["table"]["markdown"], "| a | b |\n| --- | --- |\n| c | d |");
}

}  // namespace
}  // namespace tools::ocr
