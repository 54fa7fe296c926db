/*
 * Tests three things: what Provider::complete() makes of a stream, the JSON form of a reply, and
 * that the error texts of three service dialects never show the API key. The ProviderErrorTexts
 * tests register a response for a dialect's path on the fixture's fake server, build a real
 * provider of that kind with the key, and read the display text of the error that complete()
 * returns. The key comes back either as an HTTP 401 refusal body or as one error event inside an
 * event stream. Each form of the key is checked twice: once against the exact redacted text, and
 * once through decode_escapes and shows_part_of for any surviving 8-character run of the key.
 */
#include "ai/provider.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>

#include "ai/tests/provider_fixture.h"
#include "ai/tests/scripted_provider.h"
#include "platform/json_writer.h"

namespace ai {
namespace {

using testing::ScriptedProvider;

// A reply with no stop reason, which to_json writes as "stop_reason":null.
AssistantMessage reply(std::string text) {
    return AssistantMessage{{TextBlock{std::move(text)}}, std::nullopt, std::nullopt};
}

TEST(ProviderComplete, KeepsTheLastDoneAndStopsAtTheFirstError) {
    ScriptedProvider provider({
        {TextDelta{"a"}, TextDelta{"b"}, TextDelta{"c"}, Done{reply("abc")}},
        {Done{reply("first")}, Done{reply("second")}},
        {Done{reply("kept")}, Error{LlmError::stream_error("broken")}, Done{reply("never")}},
        {TextDelta{"only progress"}},
    });
    StreamOptions options{.model = "m"};
    // Each complete() consumes the next script. The first yields the Done after its deltas, and
    // the second yields the later of two Done items. The third yields the Error even though a Done
    // came before it, and the Done after that Error is never read.
    EXPECT_EQ(provider.complete(options).value(), reply("abc"));
    EXPECT_EQ(provider.complete(options).value(), reply("second"));
    EXPECT_EQ(provider.complete(options).error(), LlmError::stream_error("broken"));
    // The fourth script ends with neither a Done nor an Error, which complete() turns into this
    // stream error.
    EXPECT_EQ(provider.complete(options).error().display(), "Stream error: No message received");
}

TEST(ProviderComplete, MessageCompleteFormOfAReply) {
    EXPECT_EQ(platform::write_json(to_json(reply("x"))),
              R"({"content":[{"text":"x","type":"text"}],"stop_reason":null})");
}

// A dialect's path for the model "m" and its error event inside the stream, carrying
// `message` as it stands inside a JSON string.
struct ErrorDialect {
    ProviderKind kind;
    std::string path;
    // The message is pasted into the JSON unescaped, so callers pass text already written as it
    // would stand inside a JSON string.
    std::string (*error_event)(const std::string& message);
};

// The Google path carries the model name "m" that options() requests; the other two paths do not.
const ErrorDialect ERROR_DIALECTS[] = {
    {ProviderKind::Anthropic, "/v1/messages",
     [](const std::string& message) {
         return R"({"type":"error","error":{"type":"x","message":")" + message + R"("}})";
     }},
    {ProviderKind::OpenAI, "/v1/chat/completions",
     [](const std::string& message) { return R"({"error":{"message":")" + message + R"("}})"; }},
    {ProviderKind::Google, "/v1beta/models/m:streamGenerateContent",
     [](const std::string& message) {
         return R"({"error":{"code":400,"message":")" + message + R"("}})";
     }},
};

class ProviderErrorTexts : public testing::ProviderTest {
protected:
    // The display text of the error of a call with `key` that the service answers with
    // `response`.
    std::string shown_error(const ErrorDialect& dialect, const std::string& key,
                            testkit::FakeResponse response) {
        // The call is expected to fail, since .error() is read from the result of complete()
        // without a check.
        server.on("POST", dialect.path, std::move(response));
        return provider(dialect.kind, key)->complete(options()).error().display();
    }

    // Status 401 makes the display start with "Unauthorized: HTTP 401: ", followed by the body.
    static testkit::FakeResponse refusal(std::string body) {
        testkit::FakeResponse refused;
        refused.status = 401;
        refused.body = std::move(body);
        return refused;
    }

    static testkit::FakeResponse streamed_error(const ErrorDialect& dialect,
                                                const std::string& message) {
        // A single data frame ended by a blank line, so the stream carries exactly this one error
        // event.
        return testkit::FakeResponse::event_stream(
            {"data: " + dialect.error_event(message) + "\n\n"});
    }
};

TEST_F(ProviderErrorTexts, AnEchoedKeyIsRedactedInEveryDialect) {
    const std::string key = "sk-live-7f3a9";
    for (const ErrorDialect& dialect : ERROR_DIALECTS) {
        // Names the dialect in any failure reported inside this loop iteration.
        SCOPED_TRACE(std::string(provider_kind_text(dialect.kind)));
        EXPECT_EQ(shown_error(dialect, key, refusal("invalid api key " + key)),
                  "Unauthorized: HTTP 401: invalid api key [redacted]");
        EXPECT_EQ(shown_error(dialect, key, streamed_error(dialect, "bad " + key)),
                  "Stream error: bad [redacted]");
    }
}

// `text` with its JSON string escapes and percent triplets decoded, as far as ASCII
// goes (all the test key holds); everything else as it stands.
std::string decode_escapes(std::string_view text) {
    std::string out;
    unsigned value = 0;
    auto hex_at = [&](std::size_t at, std::size_t digits) {
        // Too few characters left means no escape, so a trailing "%4" stays raw.
        if (at + digits > text.size()) return false;
        const char* end = text.data() + at + digits;
        return std::from_chars(text.data() + at, end, value, 16).ptr == end;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && hex_at(i + 1, 2)) {
            out += static_cast<char>(value);
            i += 2;
        } else if (text.substr(i, 2) == "\\u" && hex_at(i + 2, 4)) {
            out += static_cast<char>(value);
            i += 5;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// Whether eight or more consecutive characters of `key` stand in `text`, raw or decoded.
bool shows_part_of(std::string_view text, std::string_view key) {
    const std::string decoded = decode_escapes(text);
    // Slides an 8-byte window over the key. The 32-byte test key gives 25 windows, each searched
    // in both the raw and the decoded text. A key shorter than 8 bytes gives none, and the
    // function returns false.
    for (std::size_t at = 0; at + 8 <= key.size(); ++at) {
        std::string_view run = key.substr(at, 8);
        if (text.find(run) != text.npos || decoded.find(run) != decoded.npos) return true;
    }
    return false;
}

TEST_F(ProviderErrorTexts, EveryFormOfAnEchoedKeyIsRedacted) {
    const std::string key = "sk-Test/Key+ABCDEFGHIJKLMNOPQRST";
    const std::string told = "Incorrect API key provided: ";
    auto refusal_body = [&](const std::string& echoed) {
        return R"({"error":{"message":")" + told + echoed + R"("}})";
    };
    // Puts the key's first ten bytes below the 4 MiB limit of an error body, the rest above.
    const std::string padding((std::size_t{4} << 20) - 10 - refusal_body("").size() + 3, ' ');
    struct Form {
        const char* name;
        std::string echoed;  // the key as the service writes it inside a JSON string
        bool cut_at_limit = false;
    };
    // Every form writes the same key. The expected text replaces the whole echoed span with
    // "[redacted]" whatever the encoding.
    const Form forms[] = {
        {"raw", key},
        {"slash escaped", R"(sk-Test\/Key+ABCDEFGHIJKLMNOPQRST)"},
        {"all \\u escaped",
         R"(\u0073\u006b\u002d\u0054\u0065\u0073\u0074\u002f\u004b\u0065\u0079\u002b\u0041)"
         R"(\u0042\u0043\u0044\u0045\u0046\u0047\u0048\u0049\u004A\u004B\u004C\u004D\u004E)"
         R"(\u004F\u0050\u0051\u0052\u0053\u0054)"},
        {"some \\u escaped", R"(\u0073\u006b-Test\/Key\u002bABCDEFGHIJKLMNOPQRS\u0054)"},
        {"percent upper case", "sk-Test%2FKey%2BABCDEFGHIJKLMNOPQRST"},
        {"percent lower case", "sk-Test%2fKey%2bABCDEFGHIJKLMNOPQRST"},
        {"percent unreserved", "%73%6b%2d%54est%2FKey+ABCDEFGHIJKLMNOPQR%53%54"},
        {"mixed", R"(\u0073%6b-Test\/Key%2bABCDEFGH\u0049JKLMNOPQR%53T)"},
        {"cut at the limit", key, true},
    };
    for (const ErrorDialect& dialect : ERROR_DIALECTS) {
        for (const Form& form : forms) {
            SCOPED_TRACE(fmt::format("{}, {}", provider_kind_text(dialect.kind), form.name));
            std::string body = refusal_body(form.echoed);
            if (form.cut_at_limit) body.insert(0, padding);
            std::string shown = shown_error(dialect, key, refusal(body));
            EXPECT_EQ(shown, "Unauthorized: HTTP 401: " +
                                 (form.cut_at_limit ? "" : refusal_body("[redacted]")));
            EXPECT_FALSE(shows_part_of(shown, key)) << shown;
            if (form.cut_at_limit) continue;  // a stream's events have no such limit

            // The same forms sent as a stream's error event, where the display prefix is "Stream
            // error: ".
            shown = shown_error(dialect, key, streamed_error(dialect, told + form.echoed));
            EXPECT_EQ(shown, "Stream error: " + told + "[redacted]");
            EXPECT_FALSE(shows_part_of(shown, key)) << shown;
        }
    }
}

}  // namespace
}  // namespace ai
