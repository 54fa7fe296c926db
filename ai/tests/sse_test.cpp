/*
 * Tests SsePayloadStream, which pulls body pieces from a callback and yields SseItems. The
 * callback returns a piece, an empty optional at the end of the body, or an SseFailure. Each
 * dispatched event becomes an SsePayload, and at most one SseFailure ends the sequence. items_of
 * feeds a list of pieces, with an optional failure after them, and checks that the stream stays
 * ended after its last item. The cases cover the [DONE] marker, the event, id and retry fields,
 * CR, LF and CRLF line ends split across pieces, UTF-8 validation, and events left unfinished.
 */
#include "ai/sse.h"

#include <gtest/gtest.h>

namespace ai {
namespace {

// Runs `pieces` (and an optional failure after them) through the payload stream.
std::vector<SseItem> items_of(std::vector<std::string> pieces,
                              std::optional<std::string> failure = std::nullopt) {
    std::size_t next = 0;
    // The callback reads `next` and `pieces` by reference, which holds because the stream lives
    // only inside this function.
    SsePayloadStream stream([&]() -> std::expected<std::optional<std::string>, SseFailure> {
        if (next < pieces.size()) return pieces[next++];
        if (failure) return std::unexpected(SseFailure{*failure});
        return std::optional<std::string>{};
    });
    std::vector<SseItem> items;
    while (auto item = stream.next()) items.push_back(std::move(*item));
    // Once ended, next() must keep returning nothing.
    EXPECT_FALSE(stream.next().has_value());
    return items;
}

// An event with no event field is named "message", as the tests expect.
SsePayload payload(std::string event, std::string data, std::string id = "") {
    return SsePayload{std::move(event), std::move(data), std::move(id), std::nullopt};
}

TEST(SseFraming, EndsAtDoneMarkerAndIgnoresLaterEvents) {
    // The marker, even with blanks around it, ends the stream, so "later" is never yielded and
    // only "one" and "two" remain.
    auto items = items_of({"data: one\n\ndata: two\n\ndata:  [DONE] \n\ndata: later\n\n"});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::get<SsePayload>(items[1]), payload("message", "two"));
    // "[DONE]" followed by other text is a payload; blanks and line feeds around it are not.
    EXPECT_EQ(items_of({"data: [DONE] x\n\n"}).size(), 1u);
    // The three data lines join into the marker wrapped in line feeds, which still counts, so
    // nothing is yielded and the later "x" is never read.
    EXPECT_EQ(items_of({"data:\ndata: [DONE]\ndata:\n\ndata: x\n\n"}).size(), 0u);
}

TEST(SseFraming, KeepsEventTypeIdRetryAndJoinsDataLines) {
    // The comment line is skipped, and "event: x" alone carries no data, so four pieces yield
    // three payloads. "data:b" needs no space after the colon.
    auto items = items_of({": comment\nevent: delta\nid: 7\nretry: 1500\ndata: a\ndata:b\n\n",
                           "data: c\n\n", "event: x\n\n", "data\n\n"});
    ASSERT_EQ(items.size(), 3u);
    SsePayload first = payload("delta", "a\nb", "7");
    first.retry = std::chrono::milliseconds(1500);
    EXPECT_EQ(std::get<SsePayload>(items[0]), first);
    // The id stays in force for later events; a retry time belongs to its own event.
    EXPECT_EQ(std::get<SsePayload>(items[1]), payload("message", "c", "7"));
    EXPECT_EQ(std::get<SsePayload>(items[2]).data, "");  // a bare "data" line dispatches empty data
}

TEST(SseFraming, FramesSplitAnywhereAcrossPiecesIncludingCrLf) {
    // The body uses CRLF, a lone CR ("\r\r") and LF as line ends and includes multi-byte
    // characters. Pieces of 1 to 4 bytes cut through both, and every split must give the same
    // items as the whole body.
    std::string body =
        "event: e\r\ndata: {\"t\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\"}\r\n\r\ndata: 2\r\rdata: 3\n\n";
    std::vector<std::string> whole = {body};
    auto expected = items_of(whole);
    ASSERT_EQ(expected.size(), 3u);
    for (std::size_t size = 1; size <= 4; ++size) {
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < body.size(); at += size)
            pieces.push_back(body.substr(at, size));
        EXPECT_EQ(items_of(pieces), expected) << "piece size " << size;
    }
}

TEST(SseFraming, BodyFailureAndInvalidUtf8EndTheSequenceAfterOneFailure) {
    // The unfinished "data: part" is dropped, and the body's failure becomes the second and last
    // item.
    auto cut = items_of({"data: one\n\n", "data: part"}, "unexpected eof: transfer closed");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(std::get<SseFailure>(cut[1]).message, "unexpected eof: transfer closed");

    // The bad byte is at index 16: 10 bytes for the first event plus 6 for "data: ". The piece
    // after the failure is never read.
    auto invalid = items_of({"data: ok\n\ndata: \xFF\n\n", "data: never\n\n"});
    ASSERT_EQ(invalid.size(), 2u);
    EXPECT_EQ(std::get<SseFailure>(invalid[1]).message,
              "invalid utf-8 sequence of 1 bytes from index 16");

    // The cut sequence starts at index 10, right after the first event, and is reported when the
    // body ends.
    auto truncated = items_of({"data: ok\n\n\xE2\x82"});
    ASSERT_EQ(truncated.size(), 2u);
    EXPECT_EQ(std::get<SseFailure>(truncated[1]).message,
              "incomplete utf-8 byte sequence from index 10");
}

TEST(SseFraming, BodyEndingWithoutBlankLineDropsTheUnfinishedEvent) {
    // The body ends without a blank line, so the unfinished event is dropped and no failure item
    // is added.
    auto items = items_of({"data: one\n\ndata: unfinished"});
    ASSERT_EQ(items.size(), 1u);
}

}  // namespace
}  // namespace ai
