/*
 * Tests the line protocol. parse_request reads one JSON object per line into an optional id, a
 * method and optional params, and rejects lines that do not fit. response_line, event_line and
 * agent_error_line write lines whose key order the expected texts fix.
 */
#include "cli-core/protocol.h"

#include <gtest/gtest.h>

namespace cli_core {
namespace {

// One accepted line and the id, method and params it must yield.
struct ReadableCase {
    std::string line;
    std::optional<std::string> id;
    std::string method;
    std::optional<nlohmann::json> params;
};

TEST(ParseRequest, ReadsIdMethodAndParams) {
    // A null id or null params count as absent, while an empty id stays "". Unknown top-level
    // keys, even repeated ones, are ignored, and input key order does not matter.
    const std::vector<ReadableCase> cases = {
        {R"({"method":"ping"})", std::nullopt, "ping", std::nullopt},
        {R"({"id":null,"method":"ping","params":null})", std::nullopt, "ping", std::nullopt},
        {R"({"id":"","method":"ping"})", "", "ping", std::nullopt},
        {R"({"id":"a","method":"ping","extra":1,"extra":2})", "a", "ping", std::nullopt},
        {R"({"params":[1],"method":"x.y","id":"b"})", "b", "x.y", nlohmann::json::array({1})},
    };
    for (const ReadableCase& c : cases) {
        SCOPED_TRACE(c.line);
        const auto request = parse_request(c.line);
        ASSERT_TRUE(request) << request.error();
        EXPECT_EQ(request->id, c.id);
        EXPECT_EQ(request->method, c.method);
        EXPECT_EQ(request->params, c.params);
    }
}

TEST(ParseRequest, RejectsUnreadableLines) {
    // Refused lines: not JSON, numeric id, no method, non-string method, id, method or params
    // repeated (even with equal values), text after the object, and a top-level array.
    for (const std::string line : {
             "garbage",
             R"({"id":7,"method":"ping"})",
             R"({"id":"a"})",
             R"({"method":5})",
             R"({"id":"a","id":"b","method":"ping"})",
             R"({"method":"ping","method":"ping"})",
             R"({"method":"ping","params":1,"params":2})",
             R"({"method":"ping"} x)",
             R"(["ping"])",
         }) {
        EXPECT_FALSE(parse_request(line)) << line;
    }
}

// Below the top no key may stand twice, at any depth; the envelope's other top-level
// keys are ignored, also when repeated.
TEST(ParseRequest, RefusesAKeyRepeatedBelowTheTop) {
    // The message names the repeated key and the line and column where parsing met it.
    const struct {
        const char* line;
        const char* refused;
    } cases[] = {
        {R"({"method":"permission.respond","params":{"decision":"deny","decision":"allow"}})",
         "duplicate field `decision` at line 1 column 69"},
        {R"({"method":"tool.respond","params":{"result":{"content":[]},"result":{"content":[]}}})",
         "duplicate field `result` at line 1 column 67"},
        {R"({"method":"x","params":{"r":{"content":[{"type":"text","type":"image"}]}}})",
         "duplicate field `type` at line 1 column 61"},
        {R"({"method":"x","params":[{"k":1,"k":1}]})", "duplicate field `k` at line 1 column 34"},
        {R"({"method":"x","extra":{"a":1,"a":2}})", "duplicate field `a` at line 1 column 32"},
    };
    for (const auto& c : cases) {
        const auto request = parse_request(c.line);
        ASSERT_FALSE(request) << c.line;
        EXPECT_EQ(request.error(), c.refused) << c.line;
    }
    // Equal keys in sibling objects are no duplicate, and a repeated top-level extra key is
    // accepted, unlike the nested repeat under "extra" above.
    const auto siblings = parse_request(R"({"method":"x","params":[{"k":1},{"k":2}],"x":1,"x":2})");
    ASSERT_TRUE(siblings) << siblings.error();
    EXPECT_EQ(siblings->params, nlohmann::json::parse(R"([{"k":1},{"k":2}])"));
}

TEST(ResponseLine, KeepsDeclaredKeyOrder) {
    // A response writes id first, then result or error, while keys inside the result are sorted.
    // kInvalidRequest appears as -2.
    EXPECT_EQ(response_line(Response::ok("1", "pong")), R"({"id":"1","result":"pong"})");
    EXPECT_EQ(response_line(Response::ok(std::nullopt, nullptr)), R"({"id":null,"result":null})");
    EXPECT_EQ(response_line(Response::ok("1", nlohmann::json{{"b", 1}, {"a", 2}})),
              R"({"id":"1","result":{"a":2,"b":1}})");
    EXPECT_EQ(response_line(Response::err(std::nullopt, kInvalidRequest, "bad")),
              R"({"id":null,"error":{"code":-2,"message":"bad"}})");
}

TEST(EventAndAgentErrorLines, AreSortedValues) {
    // Event and agent error lines sort all keys, so error precedes id. Absent data is left out
    // rather than written as null, and kUnknownMethod appears as -1.
    EXPECT_EQ(event_line("r", "done", nlohmann::json{{"session_id", "s"}}),
              R"({"data":{"session_id":"s"},"event":"done","id":"r"})");
    EXPECT_EQ(event_line(std::nullopt, "agent_start", std::nullopt),
              R"({"event":"agent_start","id":null})");
    EXPECT_EQ(agent_error_line("r", kUnknownMethod, "unknown agent method: agent.foo"),
              R"({"error":{"code":-1,"message":"unknown agent method: agent.foo"},"id":"r"})");
}

}  // namespace
}  // namespace cli_core
