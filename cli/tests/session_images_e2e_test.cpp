// End-to-end tests of the session and images families through the built binary: every
// method and its refusals over stdio, the one-shot session commands, and servers killed
// in the middle of a deletion and of a migration.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/replace_all.h"
#include "platform/unique_fd.h"
#include "testkit/files.h"
#include "testkit/stdio_harness.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testkit::StdioHarness;

// Bounds each answer on stdio, each one-shot run and each wait for a server to exit.
constexpr auto kTimeout = 20s;

// Whether `text` is `pattern` with "<uuid>", "<time>", "<num>" and "<hash>" standing for
// a record id, a time stamp, a number and a SHA-256 in hexadecimal.
bool matches(const std::string& text, const std::string& pattern) {
    // The regexes are built once and shared by every call.
    static const std::regex placeholders("<uuid>|<time>|<num>|<hash>");
    // Any regex metacharacter that can appear in a literal part of the pattern.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string expression;
    auto literal_start = pattern.cbegin();
    // Each literal stretch before a placeholder is escaped by putting a backslash before every
    // special character ($& is the whole match). For example {"record_id":"<uuid>"} becomes
    // \{"record_id":"[0-9a-f-]{36}"\}.
    for (std::sregex_iterator it(pattern.begin(), pattern.end(), placeholders), end; it != end; ++it) {
        expression += std::regex_replace(std::string(literal_start, (*it)[0].first), special, R"(\$&)");
        const std::string name = it->str();
        // The four placeholders are the only alternatives of the search, so anything not uuid,
        // time or num is the 64-digit hash.
        expression += name == "<uuid>"   ? "[0-9a-f-]{36}"
                      : name == "<time>" ? "[0-9T:.Z+-]+"
                      : name == "<num>"  ? "[0-9]+"
                                         : "[0-9a-f]{64}";
        // The next literal stretch starts right after this placeholder.
        literal_start = (*it)[0].second;
    }
    // The literal tail after the last placeholder, or the whole pattern when it has none.
    expression += std::regex_replace(std::string(literal_start, pattern.cend()), special, R"(\$&)");
    // regex_match must cover the whole text, so any extra or missing character fails the match.
    return std::regex_match(text, std::regex(expression));
}

// Waits for file-system events under one directory.
class DirectoryWatch {
public:
    // IN_CLOEXEC keeps the descriptor out of the servers the tests start. The directory is created
    // first because a watch can only be added to one that exists; the watch is not recursive, so
    // it sees only that directory's direct entries.
    DirectoryWatch(const fs::path& dir, std::uint32_t events) : fd_(inotify_init1(IN_CLOEXEC)) {
        fs::create_directories(dir);
        EXPECT_GE(inotify_add_watch(fd_.get(), dir.c_str(), events), 0);
    }

    // Blocks until `count` events have arrived.
    void wait_for(std::size_t count) {
        // The buffer is aligned for inotify_event so the casts below read valid headers.
        alignas(inotify_event) char buffer[64 * 1024];
        while (count > 0) {
            // A blocking read, which may return several events at once.
            const ssize_t got = read(fd_.get(), buffer, sizeof buffer);
            ASSERT_GT(got, 0);
            // Each event takes its header plus len bytes of name; the walk stops as soon as count
            // reaches zero, even with events left in the buffer. For example, count 20 and a read
            // of 3 events leaves 17 to wait for.
            for (ssize_t at = 0; at < got && count > 0; --count) {
                at += static_cast<ssize_t>(sizeof(inotify_event) +
                                           reinterpret_cast<const inotify_event*>(buffer + at)->len);
            }
        }
    }

private:
    // Owned inotify descriptor, closed when the watch goes away.
    platform::UniqueFd fd_;
};

class SessionFamilies : public ::testing::Test {
protected:
    // Every server runs with logging unset, its own lock file in home and KESTRUNE_IMAGES_DIR on
    // the same directory as $I, so requests that pass no images_dir, such as resolve-ref and
    // delete-conversation, use the same store.
    StdioHarness start(const std::vector<std::string>& args) {
        return testkit::start_kestrune(args, home.path(),
                                       {{"KESTRUNE_LOG", std::nullopt},
                                        {"KESTRUNE_IMAGES_DIR", images().string()},
                                        {"KESTRUNE_LOCK_FILE", (home.path() / "k.lock").string()}});
    }

    // Starts a one-shot command and collects its exit status, stdout and stderr once it ends.
    testkit::RunOutcome run(const std::vector<std::string>& args) {
        StdioHarness child = start(args);
        return testkit::run_to_end(child, kTimeout);
    }

    // One request and its answer on a running server.
    static std::string ask(StdioHarness& child, const std::string& request) {
        // "(no answer)" makes a missing line fail the match with a readable message instead of an
        // empty one.
        EXPECT_TRUE(child.write_line(request));
        return child.read_line(kTimeout).value_or("(no answer)");
    }

    // `text` with $S and $I standing for the sessions and images directories.
    std::string with_dirs(std::string text) const {
        text = platform::replace_all(text, "$S", sessions().string());
        return platform::replace_all(text, "$I", images().string());
    }

    // Both stores live under home, so each test starts with empty ones.
    fs::path sessions() const { return home.path() / "s"; }
    fs::path images() const { return home.path() / "i"; }

    // `count` sessions "s0", "s1", … with a transcript, a compaction file, a side file
    // and an image directory of three files each.
    void write_sessions(const fs::path& dir, const fs::path& image_root, int count) {
        // Each session yields three files in the sessions directory and three under its image
        // directory; with 300 sessions that is 900 of each. The transcript refers to the session's
        // own a.png.
        for (int i = 0; i < count; ++i) {
            const std::string id = "s" + std::to_string(i);
            testkit::write_text_file(dir / (id + ".jsonl"),
                                     R"({"message":{"content":"kestrune-image://)" + id +
                                         R"(/a.png","role":"user"},"record_id":"r","ts":"t"})"
                                         "\n");
            testkit::write_text_file(dir / (id + ".compaction.json"), R"({"summary":"x"})");
            testkit::write_text_file(dir / (id + ".meta.json"), "{\n  \"messages\": {}\n}");
            // Each image holds its session id and name as content, so a file copied under the
            // wrong session or name fails a content comparison.
            for (const char* name : {"a.png", "b.png", "c/d.png"}) {
                testkit::write_text_file(image_root / id / name, id + name);
            }
        }
    }

    testkit::TempDir home;
};

TEST_F(SessionFamilies, EveryMethodAndItsRefusalsOverStdio) {
    // A store whose only tombstone is an empty object; r25 lists it through $S/../corrupt.
    testkit::write_text_file(home.path() / "corrupt" / ".delete-tombstones" / "t.json", "{}");
    StdioHarness child = start({"stdio"});
    // Spliced into each request wherever DIRS stands.
    const std::string dirs = R"("sessions_dir":"$S","images_dir":"$I")";
    // The exchanges run in order on one server and share s1's state: 1 plus 2 appended make three
    // messages, so load reports total 3 and index 5 is out of bounds; the edit turns "again" into
    // "edited", which prompt history then returns; delete makes exists false. Codes follow the
    // cases: -1 for an unknown method, -2 for absent or mistyped params (a scalar of the wrong
    // type, such as session_id 5, index "2" or covered_message_count 2.0, counts as missing), -3
    // for a failed operation.
    const std::vector<std::pair<std::string, std::string>> exchanges = {
        {R"({"id":"1","method":"session.append","params":{DIRS,"session_id":"s1","message":{"role":"user","content":"hi"}}})",
         R"({"id":"1","result":{"record_id":"<uuid>"}})"},
        {R"({"id":"2","method":"session.append-all","params":{DIRS,"session_id":"s1","messages":[{"role":"assistant","content":[{"type":"text","text":"yo"}],"stop_reason":"end_turn"},{"role":"user","content":"again"}]}})",
         R"({"id":"2","result":{"appended":2,"record_ids":["<uuid>","<uuid>"]}})"},
        {R"({"id":"3","method":"session.load","params":{DIRS,"session_id":"s1","offset":1,"limit":1}})",
         R"({"id":"3","result":{"limit":1,"messages":[{"content":[{"text":"yo","type":"text"}],"role":"assistant","stop_reason":"end_turn"}],"offset":1,"total":3}})"},
        {R"({"id":"4","method":"session.load-records","params":{DIRS,"session_id":"s1","limit":1}})",
         R"({"id":"4","result":{"limit":1,"offset":0,"records":[{"message":{"content":"hi","role":"user"},"record_id":"<uuid>","ts":"<time>"}],"total":3}})"},
        {R"({"id":"5","method":"session.edit-message","params":{DIRS,"session_id":"s1","index":2,"message":{"role":"user","content":"edited"}}})",
         R"({"id":"5","result":"ok"})"},
        {R"({"id":"6","method":"session.delete-message","params":{DIRS,"session_id":"s1","index":5}})",
         R"j({"id":"6","error":{"code":-3,"message":"Index 5 out of bounds (len=3)"}})j"},
        {R"({"id":"7","method":"session.exists","params":{DIRS,"session_id":"s1"}})", R"({"id":"7","result":true})"},
        {R"({"id":"8","method":"session.list","params":{DIRS}})",
         R"({"id":"8","result":{"items":[{"created_at":"<time>","message_count":3,"session_id":"s1","updated_at":"<time>"}],"page":1,"per_page":20,"total":1}})"},
        {R"({"id":"9","method":"session.save-compaction","params":{DIRS,"session_id":"s1","summary":"sum","covered_message_count":2}})",
         R"({"id":"9","result":"ok"})"},
        {R"({"id":"10","method":"session.load-compaction","params":{DIRS,"session_id":"s1"}})",
         R"({"id":"10","result":{"covered_message_count":2,"summary":"sum","updated_at":"<time>"}})"},
        {R"({"id":"11","method":"session.prompt-history-step","params":{DIRS,"direction":"older"}})",
         R"({"id":"11","result":{"item":{"cursor":{"offset":<num>,"session_id":"s1"},"value":"edited"}}})"},
        {R"({"id":"12","method":"session.backfill-record-ids","params":{DIRS,"session_ids":["s1","none"]}})",
         R"({"id":"12","result":{"skipped_missing_session":1,"skipped_unchanged":1,"updated":0,"updated_records":0}})"},
        {R"({"id":"13","method":"session.fork","params":{DIRS,"session_id":"s1","from_index":1}})",
         R"({"id":"13","result":{"new_session_id":"<uuid>"}})"},
        {R"({"id":"14","method":"session.delete","params":{DIRS,"session_id":"s1"}})", R"({"id":"14","result":"ok"})"},
        {R"({"id":"15","method":"session.exists","params":{DIRS,"session_id":"s1"}})", R"({"id":"15","result":false})"},
        {R"({"id":"16","method":"session.delete-intent","params":{DIRS,"session_ids":["s2"],"linked_session_id":"s3"}})",
         R"({"id":"16","result":{"linked_session_id":"s3","requested_at":<num>,"retry_count":0,"session_ids":["s2","s3"],"state":"pending","tombstone_id":"<uuid>"}})"},
        {R"({"id":"17","method":"session.list-delete-states","params":{DIRS,"session_ids":["nobody"]}})",
         R"({"id":"17","result":{"items":[]}})"},
        {R"({"id":"18","method":"session.migrate-legacy-store","params":{"legacy_sessions_dir":"$S/none","legacy_images_dir":"$I/none","target_sessions_dir":"$S","target_images_dir":"$I","migration_id":"m"}})",
         R"({"id":"18","result":{"account_scope_id":"","completed":true,"migration_id":"m","session_id_map":{},"stats":{"conflicts":0,"migrated_images":0,"migrated_sessions":0,"migrated_tombstones":0,"skipped_sessions":0},"tombstone_id_map":{}}})"},
        {R"({"id":"19","method":"images.save","params":{"images_dir":"$I","conversation_id":"c1","media_type":"image/png","data":"AA=="}})",
         R"({"id":"19","result":{"ref":"kestrune-image://c1/6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d.png"}})"},
        {R"({"id":"20","method":"images.resolve-ref","params":{"ref":"kestrune-image://c1/6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d.png"}})",
         R"({"id":"20","result":{"path":"$I/c1/6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d.png"}})"},
        {R"({"id":"21","method":"images.delete-conversation","params":{"conversation_id":"c1"}})",
         R"({"id":"21","result":"ok"})"},

        {R"({"id":"r1","method":"session.List"})",
         R"({"id":"r1","error":{"code":-1,"message":"unknown session method: session.List"}})"},
        {R"({"id":"r2","method":"images.Save"})",
         R"({"id":"r2","error":{"code":-1,"message":"unknown images method: images.Save"}})"},
        {R"({"id":"r3","method":"session.append"})", R"({"id":"r3","error":{"code":-2,"message":"missing params"}})"},
        {R"({"id":"r4","method":"session.exists"})",
         R"({"id":"r4","error":{"code":-2,"message":"missing params.session_id"}})"},
        {R"({"id":"r5","method":"session.load","params":{DIRS,"session_id":5}})",
         R"({"id":"r5","error":{"code":-2,"message":"missing params.session_id"}})"},
        {R"({"id":"r6","method":"session.append","params":{DIRS,"session_id":"s"}})",
         R"({"id":"r6","error":{"code":-2,"message":"missing params.message"}})"},
        {R"({"id":"r7","method":"session.append","params":{DIRS,"session_id":"s","message":{"role":"x"}}})",
         R"({"id":"r7","error":{"code":-2,"message":"invalid message: unknown variant `x`, expected `user` or `assistant`"}})"},
        {R"({"id":"r8","method":"session.append-all","params":{DIRS,"session_id":"s"}})",
         R"({"id":"r8","error":{"code":-2,"message":"missing params.messages"}})"},
        {R"({"id":"r9","method":"session.append-all","params":{DIRS,"session_id":"s","messages":1}})",
         R"({"id":"r9","error":{"code":-2,"message":"invalid messages: invalid type: integer `1`, expected a sequence"}})"},
        {R"({"id":"r10","method":"session.edit-message","params":{DIRS,"session_id":"s","index":"2","message":{}}})",
         R"({"id":"r10","error":{"code":-2,"message":"missing params.index"}})"},
        {R"({"id":"r11","method":"session.delete-message","params":{DIRS,"session_id":"s"}})",
         R"({"id":"r11","error":{"code":-2,"message":"missing params.index"}})"},
        {R"({"id":"r12","method":"session.fork","params":{DIRS,"session_id":"s","from_index":-1}})",
         R"({"id":"r12","error":{"code":-2,"message":"missing params.from_index"}})"},
        {R"({"id":"r13","method":"session.save-compaction","params":{DIRS,"session_id":"s"}})",
         R"({"id":"r13","error":{"code":-2,"message":"missing params.summary"}})"},
        {R"({"id":"r14","method":"session.save-compaction","params":{DIRS,"session_id":"s","summary":"x","covered_message_count":2.0}})",
         R"({"id":"r14","error":{"code":-2,"message":"missing params.covered_message_count"}})"},
        {R"({"id":"r15","method":"session.delete-intent","params":{DIRS}})",
         R"({"id":"r15","error":{"code":-2,"message":"missing params.session_ids"}})"},
        {R"({"id":"r16","method":"session.delete-intent","params":{DIRS,"session_ids":"s1"}})",
         R"({"id":"r16","error":{"code":-2,"message":"invalid params.session_ids: invalid type: string \"s1\", expected a sequence"}})"},
        {R"({"id":"r17","method":"session.list-delete-states","params":{DIRS,"session_ids":null}})",
         R"({"id":"r17","error":{"code":-2,"message":"invalid params.session_ids: invalid type: null, expected a sequence"}})"},
        {R"({"id":"r18","method":"session.backfill-record-ids"})",
         R"({"id":"r18","error":{"code":-2,"message":"missing params.session_ids"}})"},
        {R"({"id":"r19","method":"session.prompt-history-step"})",
         R"({"id":"r19","error":{"code":-2,"message":"missing params.direction"}})"},
        {R"({"id":"r20","method":"session.prompt-history-step","params":{DIRS,"direction":"up"}})",
         R"({"id":"r20","error":{"code":-2,"message":"invalid params.direction: unknown variant `up`, expected `older` or `newer`"}})"},
        {R"({"id":"r21","method":"session.prompt-history-step","params":{DIRS,"direction":"newer","cursor":5}})",
         R"({"id":"r21","error":{"code":-2,"message":"invalid params.cursor: invalid type: integer `5`, expected struct PromptHistoryCursor"}})"},
        {R"({"id":"r22","method":"session.migrate-legacy-store"})",
         R"({"id":"r22","error":{"code":-2,"message":"missing params"}})"},
        {R"({"id":"r23","method":"session.migrate-legacy-store","params":{"sessions_dir":"$S"}})",
         R"({"id":"r23","error":{"code":-2,"message":"invalid params: missing field `legacy_sessions_dir`"}})"},
        {R"({"id":"r24","method":"session.migrate-legacy-store","params":["a","b","   ",""]})",
         R"({"id":"r24","error":{"code":-3,"message":"Invalid input: missing target_sessions_dir"}})"},
        {R"({"id":"r25","method":"session.list","params":{"sessions_dir":"$S/../corrupt"}})",
         // A damaged tombstone is skipped: the store still lists.
         R"({"id":"r25","result":{"items":[],"page":1,"per_page":20,"total":0}})"},
        {R"({"id":"r26","method":"images.save"})", R"({"id":"r26","error":{"code":-2,"message":"missing params"}})"},
        {R"({"id":"r27","method":"images.save","params":{}})",
         R"({"id":"r27","error":{"code":-2,"message":"missing params.conversation_id"}})"},
        {R"({"id":"r28","method":"images.save","params":{"conversation_id":"c"}})",
         R"({"id":"r28","error":{"code":-2,"message":"missing params.media_type"}})"},
        {R"({"id":"r29","method":"images.save","params":{"conversation_id":"c","media_type":"image/png"}})",
         R"({"id":"r29","error":{"code":-2,"message":"missing params.data"}})"},
        {R"({"id":"r30","method":"images.save","params":{"conversation_id":"c","media_type":"image/png","data":"AAE"}})",
         R"({"id":"r30","error":{"code":-3,"message":"Base64 decode error: Invalid padding"}})"},
        {R"({"id":"r31","method":"images.resolve-ref","params":{}})",
         R"({"id":"r31","error":{"code":-2,"message":"missing params.ref"}})"},
        {R"({"id":"r32","method":"images.resolve-ref","params":{"ref":"kestrune-image://c1/../x.png"}})",
         R"({"id":"r32","error":{"code":-3,"message":"Invalid image ref: kestrune-image://c1/../x.png"}})"},
        {R"({"id":"r33","method":"images.delete-conversation","params":{"conversation_id":7}})",
         R"({"id":"r33","error":{"code":-2,"message":"missing params.conversation_id"}})"},
    };
    for (const auto& [request, answer] : exchanges) {
        const std::string line = ask(child, with_dirs(platform::replace_all(request, "DIRS", dirs)));
        EXPECT_TRUE(matches(line, with_dirs(answer))) << request << "\n  got " << line;
    }
    // Closing stdin ends the server, which must exit with status 0.
    child.close_stdin();
    EXPECT_EQ(child.wait_exit(kTimeout), 0);
}

TEST_F(SessionFamilies, OneShotSessionCommands) {
    const fs::path message = home.path() / "message.json";
    testkit::write_text_file(message, R"({"role":"user","content":"hi"})");
    const fs::path messages = home.path() / "messages.json";
    testkit::write_text_file(messages, R"([{"role":"user","content":"a"},{"role":"user","content":"b"}])");
    const fs::path wrong = home.path() / "wrong.json";
    testkit::write_text_file(wrong, R"({"role":"robot"})");
    const std::string s = sessions().string();
    // Standard output is matched as a pattern; standard error must be equal exactly. Each case is
    // a new process on the same sessions directory, so state carries over: the refused robot
    // message appends nothing, leaving three messages, and load from offset 2 returns only "b".
    // After delete, load and fork see s1 pending deletion.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"session", "append", "s1", "--file", message, "--sessions-dir", s}, 0, "{\n  \"record_id\": \"<uuid>\"\n}\n", ""},
        {{"session", "append-all", "s1", "--file", messages, "--sessions-dir", s}, 0,
         "{\n  \"appended\": 2,\n  \"record_ids\": [\n    \"<uuid>\",\n    \"<uuid>\"\n  ]\n}\n", ""},
        {{"session", "append", "s1", "--file", wrong, "--sessions-dir", s}, 1, "",
         "error: invalid message: unknown variant `robot`, expected `user` or `assistant`\n"},
        {{"session", "load", "s1", "--offset", "2", "--sessions-dir", s}, 0,
         "{\n  \"limit\": 3,\n  \"messages\": [\n    {\n      \"content\": \"b\",\n      \"role\": \"user\"\n    }\n  ],\n"
         "  \"offset\": 2,\n  \"total\": 3\n}\n", ""},
        {{"session", "exists", "s1", "--sessions-dir", s}, 0, "true\n", ""},
        {{"session", "list", "--per-page", "0", "--sessions-dir", s}, 0,
         "{\n  \"items\": [],\n  \"page\": 1,\n  \"per_page\": 0,\n  \"total\": 1\n}\n", ""},
        {{"session", "edit-message", "s1", "--index", "9", "--file", message, "--sessions-dir", s}, 1, "",
         "error: Index 9 out of bounds (len=3)\n"},
        {{"session", "edit-message", "s1", "--index", "1", "--file", message, "--sessions-dir", s}, 0, "ok\n", ""},
        {{"session", "delete-message", "s1", "--index", "1", "--sessions-dir", s}, 0, "ok\n", ""},
        {{"session", "save-compaction", "s1", "--summary", "sum", "--covered-message-count", "1", "--sessions-dir", s},
         0, "ok\n", ""},
        {{"session", "load-compaction", "s1", "--sessions-dir", s}, 0,
         "{\n  \"covered_message_count\": 1,\n  \"summary\": \"sum\",\n  \"updated_at\": \"<time>\"\n}\n", ""},
        {{"session", "fork", "s1", "--from-index", "1", "--sessions-dir", s}, 0,
         "{\n  \"new_session_id\": \"<uuid>\"\n}\n", ""},
        {{"session", "delete", "s1", "--sessions-dir", s}, 0, "ok\n", ""},
        {{"session", "exists", "s1", "--sessions-dir", s}, 0, "false\n", ""},
        {{"session", "load", "s1", "--sessions-dir", s}, 1, "", "error: Session 's1' is pending deletion\n"},
        {{"session", "fork", "s1", "--from-index", "7", "--sessions-dir", s}, 1, "",
         "error: Session 's1' is pending deletion\n"},
    };
    for (const auto& c : cases) {
        const testkit::RunOutcome outcome = run(c.args);
        // Labels failures with the first two arguments, such as "session load".
        const std::string command = c.args[0] + " " + c.args[1];
        EXPECT_EQ(outcome.status, c.status) << command;
        EXPECT_TRUE(matches(outcome.out, c.out)) << command << "\n  got " << outcome.out;
        EXPECT_EQ(outcome.err, c.err) << command;
    }
}

TEST_F(SessionFamilies, ADeletionKilledHalfwayFinishesInTheNextServer) {
    // 300 sessions give 900 files in the sessions directory, far more than the 20 removals waited
    // for before the kill.
    constexpr int kSessions = 300;
    write_sessions(sessions(), images(), kSessions);
    json ids = json::array();
    for (int i = 0; i < kSessions; ++i) ids.push_back("s" + std::to_string(i));
    // The watch exists before the server starts, so no removal is missed; it counts only entries
    // removed directly under the sessions directory.
    DirectoryWatch removals(sessions(), IN_DELETE);
    {
        StdioHarness child = start({"stdio"});
        const std::string answer =
            ask(child, with_dirs(R"({"id":"1","method":"session.delete-intent","params":{"sessions_dir":"$S","session_ids":)" +
                                 ids.dump() + "}}"));
        // The intent answers pending right away, while the removals go on after the answer.
        ASSERT_NE(answer.find(R"("state":"pending")"), std::string::npos) << answer;
        // Twenty removals show that the deletion is under way before the server is killed.
        removals.wait_for(20);
        // SIGKILL gives the server no chance to finish or tidy up; wait_exit reports a killed
        // child as 128 plus the signal.
        kill(child.pid(), SIGKILL);
        EXPECT_EQ(child.wait_exit(kTimeout), 128 + SIGKILL);
    }
    // Every question about deletions advances them, unless the server's own resumption
    // holds the tombstone at that moment; then the next question sees its work.
    StdioHarness child = start({"stdio"});
    // With no session_ids, the question covers every deletion in the store.
    const std::string question = with_dirs(R"({"id":"2","method":"session.list-delete-states","params":{"sessions_dir":"$S"}})");
    // Asks again until some deletion reports purged or kTimeout has passed.
    std::string states = ask(child, question);
    for (const auto deadline = std::chrono::steady_clock::now() + kTimeout;
         states.find(R"("state":"purged")") == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
        states = ask(child, question);
    }
    // Only the start of the answer is shown, since it can hold states for all 300 sessions.
    EXPECT_NE(states.find(R"("state":"purged")"), std::string::npos) << states.substr(0, 300);
    EXPECT_EQ(ask(child, with_dirs(R"({"id":"3","method":"session.list","params":{"sessions_dir":"$S"}})")),
              R"({"id":"3","result":{"items":[],"page":1,"per_page":20,"total":0}})");
    // Only the tombstone directory may remain in the sessions store.
    for (const auto& entry : fs::directory_iterator(sessions())) {
        EXPECT_EQ(entry.path().filename(), ".delete-tombstones");
    }
    // Every image directory of the deleted sessions is gone as well.
    EXPECT_TRUE(fs::is_empty(images()));
}

TEST_F(SessionFamilies, AMigrationKilledHalfwayIsFinishedByARerun) {
    constexpr int kSessions = 300;
    const fs::path legacy = home.path() / "legacy";
    write_sessions(legacy / "sessions", legacy / "images", kSessions);
    // This request has no migration_id. with_dirs leaves $L alone, so it is replaced on the next
    // line.
    const std::string request = with_dirs(
        R"({"id":"m","method":"session.migrate-legacy-store","params":{"legacy_sessions_dir":"$L/sessions",)"
        R"("legacy_images_dir":"$L/images","target_sessions_dir":"$S","target_images_dir":"$I"}})");
    const std::string migrate = platform::replace_all(request, "$L", legacy.string());
    // Counts entries created in, or renamed into, the target sessions directory; the server is
    // killed after 40 of them, so the first run is interrupted after copying has begun.
    DirectoryWatch arrivals(sessions(), IN_MOVED_TO | IN_CREATE);
    {
        StdioHarness child = start({"stdio"});
        ASSERT_TRUE(child.write_line(migrate));
        arrivals.wait_for(40);
        kill(child.pid(), SIGKILL);
        EXPECT_EQ(child.wait_exit(kTimeout), 128 + SIGKILL);
    }
    StdioHarness child = start({"stdio"});
    // The same request on a fresh server must finish what the killed run began.
    const json result = json::parse(ask(child, migrate))["result"];
    const auto& stats = result["stats"];
    EXPECT_EQ(stats["conflicts"], 0) << result.dump();
    // Each of the 300 sessions was either migrated now or skipped because it had already arrived.
    EXPECT_EQ(stats["migrated_sessions"].get<int>() + stats["skipped_sessions"].get<int>(), kSessions);
    EXPECT_EQ(result["session_id_map"].size(), static_cast<std::size_t>(kSessions));
    // Every legacy id maps to itself in the target store.
    for (const auto& [legacy_id, target_id] : result["session_id_map"].items()) EXPECT_EQ(legacy_id, target_id);
    // Every session arrived whole, under its own id, and nothing else did.
    std::size_t files = 0;
    // Each legacy file maps to the same relative path in the matching target store; for example
    // legacy/images/s7/c/d.png becomes images()/s7/c/d.png.
    for (const auto& entry : fs::recursive_directory_iterator(legacy)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), legacy);
        const fs::path root = *relative.begin() == "sessions" ? sessions() : images();
        const fs::path copy = root / fs::relative(relative, *relative.begin());
        EXPECT_EQ(testkit::read_text_file(copy), testkit::read_text_file(entry.path())) << copy;
        ++files;
    }
    std::size_t copies = 0;
    // The trailing slash keeps out paths that only share the prefix, and .tmp files are skipped,
    // so leftovers of the killed run do not count.
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        const bool in_target = entry.path().string().starts_with(sessions().string() + "/") ||
                               entry.path().string().starts_with(images().string() + "/");
        if (in_target && entry.is_regular_file() && !entry.path().string().ends_with(".tmp")) ++copies;
    }
    // Equal counts, together with the content checks above, mean nothing but the legacy files
    // arrived.
    EXPECT_EQ(copies, files);
}

}  // namespace
