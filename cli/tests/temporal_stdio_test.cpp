// temporal.resolve over the stdio server of the built binary.
#include <gtest/gtest.h>

#include "testkit/stdio_harness.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Runs the built binary's stdio server in a temporary home and sends it thirteen
// `temporal.resolve` requests, one per line, checking each reply line. The table holds twelve
// request/reply pairs, each compared in full. They cover both parameter forms, a resolution that
// does not match, and every refusal: an unknown method, missing params, wrong shape or arity, a
// datetime without seconds, and local times that the zone skips or repeats. The thirteenth
// request, for an unknown zone, is checked by prefix only.
TEST(TemporalOverStdio, AnswersResolutionsAndEachRefusal) {
    testkit::TempDir home;
    // The log variable is removed and the lock file is placed inside the temporary home, so the
    // child reads nothing from the test's environment for these.
    testkit::StdioHarness child = testkit::start_kestrune(
        {"stdio"}, home.path(),
        {{"KESTRUNE_LOG", std::nullopt},
         {"KESTRUNE_LOCK_FILE", (home.path() / "k.lock").string()}});
    // Worked cases. From a Friday 14:30 reference, "下周三" resolves to the Wednesday five days on,
    // with no target time. From a Sunday 10:00 reference, "tomorrow 3pm" gives Monday at 15:00,
    // and that time is authoritative. Params are either an object that must include `timezone`, or
    // an array of three or four items whose fourth must be a string or null, so a trailing 1 or 5
    // is refused. The New York times fall in the spring-forward gap and the repeated fall-back
    // hour, and both get the same "ambiguous" refusal.
    const std::vector<std::pair<std::string, std::string>> exchanges = {
        {R"({"id":"1","method":"temporal.resolve","params":["下周三","2025-03-07T14:30:00","Asia/Shanghai"]})",
         R"({"id":"1","result":{"calendar_compute_metadata":null,"kind":"Date","language":"ZhHans","matched":true,"matched_expression":"下周三","normalized_query_text":"下周三","reference_date":"2025-03-07","reference_time":"14:30","reference_weekday":"Friday","scope":"Relative","target_date":"2025-03-12","target_time":null,"target_time_is_authoritative":false,"target_weekday":"Wednesday","timezone":"Asia/Shanghai"}})"},
        {R"({"id":"2","method":"temporal.resolve","params":{"text":"tomorrow 3pm","reference_time":"2026-03-01T10:00:00","timezone":"Europe/Berlin","locale_hint":"en"}})",
         R"({"id":"2","result":{"calendar_compute_metadata":null,"kind":"Time","language":"En","matched":true,"matched_expression":"tomorrow 3pm","normalized_query_text":"tomorrow 3pm","reference_date":"2026-03-01","reference_time":"10:00","reference_weekday":"Sunday","scope":"Relative","target_date":"2026-03-02","target_time":"15:00","target_time_is_authoritative":true,"target_weekday":"Monday","timezone":"Europe/Berlin"}})"},
        {R"({"id":"3","method":"temporal.resolve","params":["x","2025-03-07T14:30:00","UTC",null]})",
         R"({"id":"3","result":{"calendar_compute_metadata":null,"kind":null,"language":"En","matched":false,"matched_expression":null,"normalized_query_text":"x","reference_date":"2025-03-07","reference_time":"14:30","reference_weekday":"Friday","scope":"Unsupported","target_date":null,"target_time":null,"target_time_is_authoritative":false,"target_weekday":null,"timezone":"UTC"}})"},
        {R"({"id":"4","method":"temporal.parse"})",
         R"({"id":"4","error":{"code":-1,"message":"unknown temporal method: temporal.parse"}})"},
        {R"({"id":"5","method":"temporal.resolve"})",
         R"({"id":"5","error":{"code":-2,"message":"missing params"}})"},
        {R"({"id":"6","method":"temporal.resolve","params":{"text":"x","reference_time":"2025-03-07T14:30:00"}})",
         R"({"id":"6","error":{"code":-2,"message":"invalid temporal.resolve params"}})"},
        {R"({"id":"7","method":"temporal.resolve","params":["x","2025-03-07T14:30:00"]})",
         R"({"id":"7","error":{"code":-2,"message":"invalid temporal.resolve params"}})"},
        {R"({"id":"8","method":"temporal.resolve","params":["x","2025-03-07T14:30:00","UTC","en",1]})",
         R"({"id":"8","error":{"code":-2,"message":"invalid temporal.resolve params"}})"},
        {R"({"id":"9","method":"temporal.resolve","params":["x","2025-03-07T14:30:00","UTC",5]})",
         R"({"id":"9","error":{"code":-2,"message":"invalid temporal.resolve params"}})"},
        {R"({"id":"10","method":"temporal.resolve","params":["x","2025-03-07T14:30","UTC"]})",
         R"({"id":"10","error":{"code":-2,"message":"invalid datetime 2025-03-07T14:30: premature end of input"}})"},
        {R"({"id":"11","method":"temporal.resolve","params":["x","2025-03-09T02:30:00","America/New_York"]})",
         R"({"id":"11","error":{"code":-2,"message":"ambiguous local datetime 2025-03-09T02:30:00 for timezone America/New_York"}})"},
        {R"({"id":"12","method":"temporal.resolve","params":["x","2025-11-02T01:30:00","America/New_York"]})",
         R"({"id":"12","error":{"code":-2,"message":"ambiguous local datetime 2025-11-02T01:30:00 for timezone America/New_York"}})"},
    };
    // Each request is written and then exactly one line is read, so this relies on the server
    // answering in request order with one line per request. Streaming the request text into the
    // failure message shows which exchange failed.
    for (const auto& [request, answer] : exchanges) {
        ASSERT_TRUE(child.write_line(request));
        EXPECT_EQ(child.read_line(10s), answer) << request;
    }
    ASSERT_TRUE(child.write_line(
        R"({"id":"13","method":"temporal.resolve","params":["x","2025-03-07T14:30:00","Mars/Base"]})"));
    const auto zone = child.read_line(10s);
    ASSERT_TRUE(zone.has_value());
    // Only the fixed prefix is compared; whatever follows the colon is not pinned down by this
    // test.
    EXPECT_TRUE(zone->starts_with(
        R"({"id":"13","error":{"code":-2,"message":"invalid timezone Mars/Base: )"))
        << *zone;
}

}  // namespace
