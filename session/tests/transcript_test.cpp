/*
 * Tests the session store's transcript files: id sanitising, record id and time formats, path
 * layout, appending and loading JSON-lines records, tolerance of damaged lines, editing and
 * deleting by index, file modes, tombstone refusals, image references, and the compaction side
 * file. Each TEST_F runs on a fresh StoreTest directory. It writes either through the store or
 * directly with write_text, then reads back through the store or as raw text to check the exact
 * on-disk form.
 */
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/json_writer.h"
#include "session/ids.h"
#include "store_fixture.h"

namespace session::testing {
namespace {

TEST(SessionIds, SanitiseRecordIdsAndTimes) {
    // Characters other than letters, digits, '-' and '_' become '_'. The two-byte é turns into a
    // single '_', so replacement is per character, not per byte.
    EXPECT_EQ(sanitize_session_id(""), "");
    EXPECT_EQ(sanitize_session_id("a/b"), "a_b");
    EXPECT_EQ(sanitize_session_id("é1"), "_1");
    EXPECT_EQ(sanitize_session_id("a.b_c"), "a_b_c");
    EXPECT_EQ(sanitize_session_id("Az-09"), "Az-09");
    // The new record id has UUID version-4 form, with a 4 opening the third group and 36
    // characters in all.
    EXPECT_TRUE(std::regex_match(new_record_id(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));
    // now_iso gives UTC time with millisecond precision.
    EXPECT_TRUE(std::regex_match(now_iso(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(SessionError::index_out_of_bounds(5, 3).message(), "Index 5 out of bounds (len=3)");
}

TEST_F(StoreTest, PathsAndDefaultsTouchNothing) {
    // Even an empty id maps to a path, and ids are sanitised before use, so a/b becomes a_b.
    EXPECT_EQ(store.file_path(""), sessions() / ".jsonl");
    EXPECT_EQ(store.meta_path("a/b"), sessions() / "a_b.meta.json");
    EXPECT_EQ(store.compaction_path("x"), sessions() / "x.compaction.json");
    // Computing paths and loading an unknown session leave the sessions directory uncreated, and
    // the load returns an empty transcript rather than an error.
    EXPECT_FALSE(std::filesystem::exists(sessions()));
    EXPECT_TRUE(store.load("s1").value().empty());
    EXPECT_FALSE(std::filesystem::exists(sessions()));
}

TEST_F(StoreTest, AppendWritesOrderedLinesThatLoadBack) {
    // append returns the new record id; append_all returns one id per message, in order.
    const std::string first = store.append("s1", user("hello")).value();
    const auto more = store.append_all("s1", {assistant("hi"), user("again")}).value();
    ASSERT_EQ(more.size(), 2u);
    EXPECT_NE(first, more[0]);

    const auto lines = lines_of(read_text(store.file_path("s1")));
    ASSERT_EQ(lines.size(), 3u);
    // On disk the key order is record_id, ts, message, and inside message it is content before
    // role.
    const std::regex line_form(
        R"re(\{"record_id":"[0-9a-f-]{36}","ts":"[0-9T:.-]+Z","message":\{"content":"hello","role":"user"\}\})re");
    EXPECT_TRUE(std::regex_match(lines[0], line_form)) << lines[0];
    // The second line carries the id returned for the first message of append_all.
    EXPECT_NE(lines[1].find("\"record_id\":\"" + more[0] + "\""), std::string::npos);

    // load_ui_records keeps each record's id, while load returns bare messages.
    const auto records = store.load_ui_records("s1").value();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].record_id, first);
    EXPECT_EQ(records[1].message, assistant("hi"));
    EXPECT_EQ(store.load("s1").value(), (std::vector<ai::Message>{user("hello"), assistant("hi"), user("again")}));
}

TEST_F(StoreTest, CreatesPrivateFilesAndDirectories) {
    ASSERT_TRUE(store.append("s1", user("x")));
    ASSERT_TRUE(store.save_compaction("s1", {"sum", 1, std::nullopt}));
    // rewrite with no messages still creates the file.
    ASSERT_TRUE(store.rewrite("s2", {}));
    // The directory is 0700 and each file 0600, whether written by append, save_compaction or
    // rewrite.
    EXPECT_EQ(mode_of(sessions()), 0700u);
    EXPECT_EQ(mode_of(store.file_path("s1")), 0600u);
    EXPECT_EQ(mode_of(store.compaction_path("s1")), 0600u);
    EXPECT_EQ(mode_of(store.file_path("s2")), 0600u);
}

TEST_F(StoreTest, EmptyAppendAllCreatesAnEmptySession) {
    // An empty append_all returns no ids yet creates an empty file, so exists becomes true.
    EXPECT_TRUE(store.append_all("s1", {}).value().empty());
    EXPECT_TRUE(store.exists("s1"));
    EXPECT_EQ(read_text(store.file_path("s1")), "");
}

TEST_F(StoreTest, LoadSkipsBlankCrlfAndDamagedLinesAndKeepsGoing) {
    // Of the seven lines, only the CRLF line and r5 survive. The blank line, the non-JSON line,
    // the invalid UTF-8 byte, the line with a repeated ts and a non-object message, and the
    // unterminated last line are each skipped without failing the load.
    write_text(store.file_path("s1"),
               "{\"ts\":\"t1\",\"message\":{\"content\":\"a\",\"role\":\"user\"}}\r\n"
               "   \n"
               "not json\n"
               "{\"ts\":\"t2\",\"message\":{\"content\":\"\xff\",\"role\":\"user\"}}\n"
               "{\"ts\":\"t3\",\"ts\":\"t4\",\"message\":1}\n"
               "{\"record_id\":\"r5\",\"ts\":\"t5\",\"message\":{\"content\":\"b\",\"role\":\"user\"}}\n"
               "{\"record_id\":\"r6\",\"ts\":\"t6\",\"mess");
    const auto records = store.load_stored_records("s1").value();
    ASSERT_EQ(records.size(), 2u);
    // The first line had no record_id, and none is invented on load.
    EXPECT_EQ(records[0].record_id, std::nullopt);
    EXPECT_EQ(records[0].ts, "t1");
    EXPECT_EQ(records[1].record_id, "r5");
    EXPECT_EQ(store.load("s1").value(), (std::vector<ai::Message>{user("a"), user("b")}));
}

TEST_F(StoreTest, AppendAfterATornTailStartsOnANewLine) {
    // The file ends partway through a line, with no newline.
    write_text(store.file_path("s1"),
               "{\"ts\":\"t1\",\"message\":{\"content\":\"a\",\"role\":\"user\"}}\n{\"ts\":\"t2\",\"mes");
    ASSERT_TRUE(store.append("s1", user("b")));
    EXPECT_EQ(store.load("s1").value(), (std::vector<ai::Message>{user("a"), user("b")}));
    // Three lines: the torn fragment stays on its own line and the new record starts after a
    // newline, so load still reads a and b.
    EXPECT_EQ(lines_of(read_text(store.file_path("s1"))).size(), 3u);
}

TEST_F(StoreTest, MessageThatIsNotAMessageFailsLoadButNotStoredLoad) {
    // robot is not a known message role.
    write_text(store.file_path("s1"), "{\"ts\":\"t\",\"message\":{\"role\":\"robot\"}}\n");
    // load converts every record into a message and fails as a whole, while load_stored_records
    // keeps the raw record.
    EXPECT_EQ(store.load("s1").error().kind, SessionError::Kind::Deserialize);
    EXPECT_EQ(store.load_stored_records("s1").value().size(), 1u);
}

TEST_F(StoreTest, EditReplacesAndCutsKeepingTheRecordId) {
    const auto ids = store.append_all("s1", {user("a"), assistant("b"), user("c")}).value();
    const auto before = store.load_stored_records("s1").value();

    // Editing the last message replaces its content but keeps its record_id, and leaves earlier
    // records, including their ts, as they were.
    ASSERT_TRUE(store.edit_message("s1", 2, user("C")));
    auto records = store.load_stored_records("s1").value();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].record_id, ids[2]);
    EXPECT_EQ(records[2].message["content"], "C");
    EXPECT_EQ(records[0].ts, before[0].ts);

    // Editing index 0 replaces it and drops everything after it, leaving one record with the
    // original id.
    ASSERT_TRUE(store.edit_message("s1", 0, user("A")));
    records = store.load_stored_records("s1").value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].record_id, ids[0]);
}

TEST_F(StoreTest, DeleteMessageCutsTheRestAndFillsMissingIds) {
    // The first line has no record_id and the second has only a space.
    write_text(store.file_path("s1"),
               "{\"ts\":\"t1\",\"message\":{\"content\":\"a\",\"role\":\"user\"}}\n"
               "{\"record_id\":\" \",\"ts\":\"t2\",\"message\":{\"content\":\"b\",\"role\":\"user\"}}\n"
               "{\"record_id\":\"r3\",\"ts\":\"t3\",\"message\":{\"content\":\"c\",\"role\":\"user\"}}\n");
    // Deleting index 2 drops c and rewrites the rest. Both survivors then carry 36-character ids,
    // so the blank id is treated as missing and replaced.
    ASSERT_TRUE(store.delete_message("s1", 2));
    const auto records = store.load_stored_records("s1").value();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        ASSERT_TRUE(record.record_id);
        EXPECT_EQ(record.record_id->size(), 36u);
    }
    // Deleting index 0 cuts everything, leaving an empty file that still counts as an existing
    // session.
    ASSERT_TRUE(store.delete_message("s1", 0));
    EXPECT_EQ(read_text(store.file_path("s1")), "");
    EXPECT_TRUE(store.exists("s1"));
}

TEST_F(StoreTest, IndexPastTheEndChangesNothing) {
    ASSERT_TRUE(store.append_all("s1", {user("a"), user("b")}));
    const std::string before = read_text(store.file_path("s1"));
    // Out-of-range indexes fail with len taken from the current transcript and leave the file
    // byte-identical. An absent session has len 0 and gets no file.
    EXPECT_EQ(store.edit_message("s1", 2, user("x")).error().message(), "Index 2 out of bounds (len=2)");
    EXPECT_EQ(store.delete_message("s1", 7).error().message(), "Index 7 out of bounds (len=2)");
    EXPECT_EQ(store.delete_message("none", 0).error().message(), "Index 0 out of bounds (len=0)");
    EXPECT_EQ(read_text(store.file_path("s1")), before);
    EXPECT_FALSE(std::filesystem::exists(store.file_path("none")));
}

TEST_F(StoreTest, RewriteLeavesNoTemporaryFileBehind) {
    ASSERT_TRUE(store.append_all("s1", {user("a"), user("b")}));
    // After the delete rewrites the file, s1.jsonl is the only entry in the directory, so no
    // temporary file is left.
    ASSERT_TRUE(store.delete_message("s1", 1));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sessions())) {
        names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"s1.jsonl"});
}

TEST_F(StoreTest, PendingDeletionRefusesTranscriptAndCompactionOperations) {
    // A pending tombstone naming a makes every listed operation fail with the same message, and
    // exists reports false even though the file remains.
    ASSERT_TRUE(store.append("a", user("x")));
    write_tombstone("t1", {"a"});
    const std::string refused = "Session 'a' is pending deletion";
    EXPECT_EQ(store.append("a", user("y")).error().message(), refused);
    EXPECT_EQ(store.load("a").error().message(), refused);
    EXPECT_EQ(store.edit_message("a", 0, user("y")).error().message(), refused);
    EXPECT_EQ(store.delete_message("a", 0).error().message(), refused);
    EXPECT_EQ(store.load_compaction("a").error().message(), refused);
    EXPECT_EQ(store.save_compaction("a", {"s", 1, std::nullopt}).error().message(), refused);
    EXPECT_EQ(store.fork("a", "b", 1).error().message(), refused);
    EXPECT_FALSE(store.exists("a"));
    // " a" is not the id named in the tombstone, so it is not blocked.
    EXPECT_TRUE(store.ensure_session_not_deleted(" a"));
    EXPECT_TRUE(store.rewrite("a", {}));  // a rewrite does not check
}

TEST_F(StoreTest, TombstoneStatesThatHideAndThatNoLongerHide) {
    // purged no longer hides p, cleanup_failed still hides f, and the .json.bak file is not read
    // as a tombstone.
    write_tombstone("old", {"p"}, "purged", ",\"purged_at\":1");
    write_tombstone("new", {"f"}, "cleanup_failed");
    write_text(sessions() / ".delete-tombstones" / "x.json.bak", "junk");
    EXPECT_TRUE(store.ensure_session_not_deleted("p"));
    EXPECT_EQ(store.hidden_session_ids().value(), (std::set<std::string>{"f"}));
    // A single-space id has no delete state.
    EXPECT_TRUE(store.list_delete_states(std::vector<std::string>{" "}).value().empty());

    write_text(sessions() / ".delete-tombstones" / "bad.json", "{}");  // skipped, blocks nothing
    EXPECT_TRUE(store.load("z").value().empty());
    EXPECT_FALSE(store.exists("z"));
}

TEST_F(StoreTest, ImagesAreStoredAsReferencesAndLoadedInline) {
    // save returns a ref for the stored bytes, and the message carries both the data and that ref.
    const std::string ref = store.image_store().save("s1", "image/png", "AAEC").value();
    const ai::ImageSource source{"base64", ai::ImageMediaType::Png, "AAEC", ref};
    const ai::Message message = ai::UserMessage{std::vector<ai::UserContentBlock>{
        ai::ImageBlock{source},
        ai::ToolResultUserBlock{"t1", {std::vector<ai::ToolResultBlock>{ai::ImageBlock{source}}}, false}}};
    ASSERT_TRUE(store.append("s1", message));

    const std::string line = read_text(store.file_path("s1"));
    // The base64 data never reaches the line. The image block is written as a file_ref with
    // media_type and ref, and so is the one nested in a tool result.
    EXPECT_EQ(line.find("AAEC"), std::string::npos);
    EXPECT_NE(line.find(R"({"media_type":"image/png","ref":")" + ref + R"(","type":"file_ref"})"),
              std::string::npos);
    // load reads the image file back into the data, so the loaded message equals the one appended.
    EXPECT_EQ(store.load("s1").value(), std::vector<ai::Message>{message});

    // A loaded message appended again is stored as a reference again.
    ASSERT_TRUE(store.append("s1", store.load("s1").value()[0]));
    EXPECT_EQ(read_text(store.file_path("s1")).find("AAEC"), std::string::npos);

    // A file gone since: the block loads as a placeholder, the stored line keeps the ref.
    std::filesystem::remove(store.image_store().resolve_ref(ref).value());
    const auto loaded = store.load("s1").value();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(ai::to_json(loaded[1])["content"][0],
              (nlohmann::json{{"text", "[image unavailable: " + ref + "]"}, {"type", "text"}}));
    EXPECT_NE(read_text(store.file_path("s1")).find(ref), std::string::npos);
}

TEST_F(StoreTest, ImagesWithoutAReferenceOrInsideToolInputStayInline) {
    // A ref of a single space counts as no reference, so the data stays inline.
    const ai::ImageSource inline_source{"base64", ai::ImageMediaType::Gif, "AA==", " "};
    // A file_ref-shaped object inside tool input stays plain JSON and is never resolved, even
    // though it names a path outside the image directory.
    const platform::Json tool_input = platform::Json::parse(
        R"({"type":"image","source":{"type":"file_ref","ref":"/etc/passwd","media_type":"image/png"}})");
    const ai::Message user_message = ai::UserMessage{std::vector<ai::UserContentBlock>{ai::ImageBlock{inline_source}}};
    const ai::Message call = ai::AssistantMessage{{ai::ToolUseBlock{"c1", "read", tool_input}}, ai::StopReason::ToolUse, std::nullopt};
    ASSERT_TRUE(store.append_all("s1", {user_message, call}));
    EXPECT_EQ(store.load("s1").value(), (std::vector<ai::Message>{user_message, call}));
}

TEST_F(StoreTest, StoredReferencesThatDoNotLoadBecomePlaceholders) {
    // One ref with nothing after the scheme but a name, and one absolute path outside the image
    // directory; each loads as a placeholder text block.
    for (const std::string ref : {"kestrune-image://nodir", "/etc/hostname"}) {
        write_text(store.file_path("s1"),
                   R"({"ts":"t","message":{"content":[{"source":{"media_type":"image/png","ref":")" + ref +
                       R"(","type":"file_ref"},"type":"image"}],"role":"user"}})"
                       "\n");
        const auto loaded = store.load("s1").value();
        ASSERT_EQ(loaded.size(), 1u) << ref;
        EXPECT_EQ(loaded[0], ai::Message(ai::UserMessage{std::vector<ai::UserContentBlock>{
                                 ai::TextBlock{"[image unavailable: " + ref + "]"}}}));
    }
}

// Each ref form: appended with data, then loaded. A ref that would not load back keeps
// the data inline; nothing ever fails the load.
TEST_F(StoreTest, ImageReferencesAppendAndLoadWithoutLosingTheImage) {
    // There are three files: one saved through the store, one placed by hand inside the images
    // directory, and one outside it.
    const std::string saved = store.image_store().save("s1", "image/png", "AAEC").value();
    write_text(temp.path() / "images" / "plain" / "p.png", std::string("\x00\x01\x02", 3));
    write_text(temp.path() / "outside.png", std::string("\x00\x01\x02", 3));
    struct Row {
        std::string ref;
        bool stored_as_ref;
    };
    // A ref is stored as a reference only when it names a readable file under the images
    // directory. Refs outside it, lacking a separator, or naming a missing file keep the data
    // inline.
    const Row rows[] = {
        {saved, true},
        {(temp.path() / "images" / "plain" / "p.png").string(), true},
        {(temp.path() / "outside.png").string(), false},
        {"kestrune-image://no-slash", false},
        {"kestrune-image://s1/missing.png", false},
    };
    for (const Row& row : rows) {
        const ai::ImageSource source{"base64", ai::ImageMediaType::Png, "AAEC", row.ref};
        const ai::Message message = ai::UserMessage{std::vector<ai::UserContentBlock>{ai::ImageBlock{source}}};
        // Removing r first leaves exactly one message in each row's transcript.
        std::filesystem::remove(store.file_path("r"));
        ASSERT_TRUE(store.append("r", message)) << row.ref;
        // Whether the data is missing from the file shows which form was written.
        EXPECT_EQ(read_text(store.file_path("r")).find("AAEC") == std::string::npos, row.stored_as_ref) << row.ref;
        EXPECT_EQ(store.load("r").value(), std::vector<ai::Message>{message}) << row.ref;
    }
}

TEST_F(StoreTest, CompactionFileRoundTripsAndRejectsBadFiles) {
    // A missing compaction file loads as nullopt, not an error.
    EXPECT_EQ(store.load_compaction("s1").value(), std::nullopt);
    // The updated_at passed in is replaced with the current time on save, as the later EXPECT_NE
    // shows.
    ASSERT_TRUE(store.save_compaction("s1", {"the summary", 7, "1999"}));
    const std::string text = read_text(store.compaction_path("s1"));
    // The file is pretty-printed with a two-space indent, in the order summary,
    // covered_message_count, updated_at.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\\{\n  \"summary\": \"the summary\",\n  \"covered_message_count\": 7,\n"
                         "  \"updated_at\": \"\\d{4}-[^\"]+Z\"\n\\}")))
        << text;
    const CompactionData loaded = store.load_compaction("s1").value().value();
    EXPECT_EQ(loaded.summary, "the summary");
    EXPECT_EQ(loaded.covered_message_count, 7u);
    EXPECT_NE(loaded.updated_at, "1999");
    // to_json writes keys in sorted order, so covered_message_count starts at byte 1, right after
    // the brace and before summary.
    EXPECT_EQ(platform::write_json(to_json(loaded)).find("\"covered_message_count\":7,\"summary\""), 1u);

    // A whitespace-only summary reads as no compaction. A null updated_at and an unknown field are
    // accepted. A missing, negative or fractional count fails with the quoted message.
    const struct {
        const char* text;
        bool none;
        const char* error;
    } cases[] = {
        {R"({"summary":"  ","covered_message_count":1})", true, ""},
        {R"({"summary":"s","covered_message_count":1,"updated_at":null,"x":2})", false, ""},
        {R"({"summary":"s"})", false, "Deserialize error: missing field `covered_message_count`"},
        {R"({"summary":"s","covered_message_count":-1})", false,
         "Deserialize error: invalid value: integer `-1`, expected u64"},
        {R"({"summary":"s","covered_message_count":1.5})", false,
         "Deserialize error: invalid type: floating point `1.5`, expected u64"},
    };
    for (const auto& c : cases) {
        write_text(store.compaction_path("c"), c.text);
        auto result = store.load_compaction("c");
        // An empty error string marks a case expected to succeed.
        if (*c.error != '\0') {
            EXPECT_EQ(result.error().message(), c.error) << c.text;
        } else {
            ASSERT_TRUE(result) << c.text;
            EXPECT_EQ(!result->has_value(), c.none) << c.text;
        }
    }
}

}  // namespace
}  // namespace session::testing
