/*
 * Tests stepping through user prompts stored across several transcripts. The fixture writes three
 * transcripts with set modification times. Each step asks the store for the next prompt older or
 * newer than a cursor, which is a session id plus a byte offset. walk repeats step, feeding each
 * returned cursor back in, until no entry comes back. The tests cover crossing between sessions,
 * start and stop bounds, skipping a repeated value, side-file display texts, damaged lines,
 * sessions hidden by a tombstone, and the parsers for a single line and for the side file.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "session/prompt_history.h"
#include "store_fixture.h"

namespace session::testing {
namespace {

// Builds one transcript line. record_id comes first only when id is non-empty, then a fixed ts,
// then the message with content spliced in as raw JSON, ending in a newline. For example,
// line("user", "\"a\"") gives {"ts":"t","message":{"content":"a","role":"user"}} followed by \n.
std::string line(std::string_view role, std::string_view content_json, std::string_view id = "") {
    std::string text = "{";
    if (!id.empty()) text += "\"record_id\":\"" + std::string(id) + "\",";
    return text + "\"ts\":\"t\",\"message\":{\"content\":" + std::string(content_json) +
           ",\"role\":\"" + std::string(role) + "\"}}\n";
}

class PromptHistoryTest : public StoreTest {
protected:
    // Transcripts "old", "mid" and "new", listed newest first by their times.
    PromptHistoryTest() {
        write_session("old", line("user", "\"o1\"") + line("user", "\"o2\""), 1000);
        // Between m1 and m2, mid holds an assistant line, a bare CRLF line and an image-only user
        // line; the walk in the first test shows that none of them yields a value.
        write_session("mid", line("user", "\"m1\"") + line("assistant", "[]") + "\r\n" +
                                 line("user", "[{\"type\":\"image\"}]") + line("user", "\"m2\""),
                      2000);
        write_session("new", line("user", "\"n1\"") + line("user", "\"n2\""), 3000);
    }

    void write_session(const std::string& id, const std::string& text, std::time_t mtime) {
        write_text(store.file_path(id), text);
        // Access and modification times are both set to mtime, so the times 1000, 2000 and 3000
        // alone decide the session order.
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, store.file_path(id).c_str(), times, 0);
        // Called after every write so that a later step does not work from state gathered before
        // this file changed.
        store.invalidate_cache();
    }

    // A store error fails the test and maps to nullopt, so callers see only an entry or no entry.
    std::optional<PromptHistoryEntry> step(PromptHistoryStepInput input) {
        auto entry = store.prompt_history_step(input);
        EXPECT_TRUE(entry) << entry.error().message();
        return entry ? *entry : std::nullopt;
    }

    // The values of consecutive steps in one direction from `input`, until none.
    std::vector<std::string> walk(PromptHistoryStepInput input) {
        std::vector<std::string> values;
        // Each entry's cursor becomes the starting point of the next step; the loop ends at the
        // first step that yields nothing.
        while (auto entry = step(input)) {
            values.push_back(entry->value);
            input.cursor = entry->cursor;
        }
        return values;
    }
};

using Dir = PromptHistoryDirection;

// Positional builder whose arguments follow the field order direction, start, stop, skip, cursor;
// omitted ones stay empty.
PromptHistoryStepInput in(Dir direction, std::optional<std::string> start = {},
                          std::optional<std::string> stop = {},
                          std::optional<std::string> skip = {},
                          std::optional<PromptHistoryCursor> cursor = {}) {
    return {direction, std::move(start), std::move(stop), std::move(skip), std::move(cursor)};
}

TEST_F(PromptHistoryTest, WalksOlderAcrossSessionsAndBackNewer) {
    // With no cursor, Older begins at the newest prompt of the newest session and runs through all
    // three; Newer with no cursor finds nothing.
    EXPECT_EQ(walk(in(Dir::Older)), (std::vector<std::string>{"n2", "n1", "m2", "m1", "o2", "o1"}));
    EXPECT_EQ(step(in(Dir::Newer)), std::nullopt);

    // Offset 0 of the oldest session is the line of o1, so nothing is older.
    const auto oldest = step(in(Dir::Older, {}, {}, {}, PromptHistoryCursor{"old", 0}));
    EXPECT_EQ(oldest, std::nullopt);
    // Newer from o1 leaves o1 itself out and crosses into mid and then new.
    EXPECT_EQ(walk(in(Dir::Newer, {}, {}, {}, PromptHistoryCursor{"old", 0})),
              (std::vector<std::string>{"o2", "m1", "m2", "n1", "n2"}));
    // stop "mid" ends the walk after mid's last prompt, so new's prompts are never reached.
    EXPECT_EQ(walk(in(Dir::Newer, {}, "mid", {}, PromptHistoryCursor{"old", 0})),
              (std::vector<std::string>{"o2", "m1", "m2"}));
    // A stop session older than the cursor's session leaves nothing to step to.
    EXPECT_EQ(step(in(Dir::Newer, {}, "old", {}, PromptHistoryCursor{"new", 0})), std::nullopt);
}

TEST_F(PromptHistoryTest, CursorOffsetsNameTheLineOfThePrompt) {
    // start names the session where an Older step begins, and the step yields that session's
    // newest prompt.
    const auto first = step(in(Dir::Older, "mid"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value, "m2");
    const std::string text = read_text(store.file_path("mid"));
    // Every line in mid begins with {"ts" because no ids were given, so rfind lands on the start
    // of m2's line, the last one.
    EXPECT_EQ(first->cursor.offset, text.rfind("{\"ts\""));
    EXPECT_EQ(first->cursor.session_id, "mid");

    // An offset of 1u << 20 (1048576) lies past the end of mid and acts like a cursor after its
    // last line: Older gives m2, and Newer moves on to n1 in new.
    EXPECT_EQ(step(in(Dir::Older, {}, {}, {}, PromptHistoryCursor{"mid", 1u << 20}))->value, "m2");
    EXPECT_EQ(step(in(Dir::Newer, {}, {}, {}, PromptHistoryCursor{"mid", 1u << 20}))->value, "n1");
    // A cursor naming a session with no file still works; Older yields the newest prompt overall.
    EXPECT_EQ(step(in(Dir::Older, {}, {}, {}, PromptHistoryCursor{"gone", 5}))->value, "n2");
}

TEST_F(PromptHistoryTest, SkipValuePassesOverRepeatedPrompts) {
    // Replaces new with a, b, b and " b "; trimming makes the three newest all equal b.
    write_session("new", line("user", "\"a\"") + line("user", "\"b\"") + line("user", "\"b\"") +
                             line("user", "\" b \""),
                  3000);
    // Skipping b passes over all three, including the padded one, and reaches a; without skip, the
    // newest entry gives b.
    EXPECT_EQ(step(in(Dir::Older, {}, {}, "b"))->value, "a");
    EXPECT_EQ(step(in(Dir::Older))->value, "b");
}

TEST_F(PromptHistoryTest, SideFileTextsContentFormsAndDamagedLines) {
    // Newest first the lines are: a bad UTF-8 byte, non-JSON text, an assistant line, kept (r2),
    // stored (r1), then two text blocks.
    write_session("new",
                  line("user", "[{\"type\":\"text\",\"text\":\" x \"},{\"type\":\"text\",\"text\":\"y\"}]") +
                      line("user", "\"stored\"", "r1") + line("user", "\"kept\"", "r2") +
                      line("assistant", "\"answer\"", "r3") + "not json\n" + "\xff\n",
                  3000);
    // The side file is keyed by record_id. r1's displayText is trimmed and replaces "stored", r2's
    // null leaves the line's own text, and r3 belongs to an assistant line, so it gives nothing.
    write_text(store.meta_path("new"),
               R"({"messages":{"r1":{"displayText":"  shown  "},"r2":{"displayText":null},"r3":{"displayText":"no"}}})");
    // kept comes first because the damaged and assistant lines after it yield nothing.
    EXPECT_EQ(walk(in(Dir::Older, "new")).at(0), "kept");
    EXPECT_EQ(walk(in(Dir::Older, "new")).at(1), "shown");
    // Text blocks are trimmed and joined with a newline, so " x " and "y" become x\ny.
    EXPECT_EQ(walk(in(Dir::Older, "new")).at(2), "x\ny");
    // Newer from the first line: past the damaged lines, and no session is newer.
    EXPECT_EQ(walk(in(Dir::Newer, {}, {}, {}, PromptHistoryCursor{"new", 0})),
              (std::vector<std::string>{"shown", "kept"}));
}

TEST_F(PromptHistoryTest, HiddenSessionsAreNeverVisited) {
    // A pending tombstone naming new makes steps pass over it, whether they start in it or hold a
    // cursor inside it; both go on to mid's newest prompt.
    write_tombstone("t", {"new"});
    EXPECT_EQ(step(in(Dir::Older, "new"))->value, "m2");
    EXPECT_EQ(step(in(Dir::Older, {}, {}, {}, PromptHistoryCursor{"new", 0}))->value, "m2");
}

TEST(PromptHistoryValue, ReadsPromptsOfUserLinesOnly) {
    const PromptHistorySessionMeta none;
    // Whitespace-only input gives no value rather than an error.
    EXPECT_EQ(parse_prompt_history_value("   ", none).value(), std::nullopt);
    EXPECT_EQ(parse_prompt_history_value(line("user", "\"  hi \""), none).value(), "hi");
    // Role matching is case-sensitive.
    EXPECT_EQ(parse_prompt_history_value(line("User", "\"hi\""), none).value(), std::nullopt);
    // A user line holding only a tool_result block has no prompt.
    EXPECT_EQ(parse_prompt_history_value(line("user", "[{\"type\":\"tool_result\"}]"), none).value(),
              std::nullopt);
    // Valid JSON without the record shape is a Deserialize error, unlike blank input.
    EXPECT_EQ(parse_prompt_history_value("{}", none).error().kind, SessionError::Kind::Deserialize);
    // A side file with a duplicate key, or with messages that are not an object, reads as empty
    // instead of failing.
    EXPECT_TRUE(parse_prompt_history_meta(R"({"messages":{"a":{},"a":{}}})").messages.empty());
    EXPECT_TRUE(parse_prompt_history_meta(R"({"messages":[]})").messages.empty());
}

}  // namespace
}  // namespace session::testing
