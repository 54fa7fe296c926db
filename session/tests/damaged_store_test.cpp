// A store with damaged or hostile files in it: nothing a user wrote is dropped, and no
// file blocks the rest of the store.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "session/tombstone.h"
#include "store_fixture.h"
#include "testkit/special_files.h"

namespace session::testing {
namespace {

// kFirst is the only parsed record without a record_id, which matches the count of 1 that the
// backfill row expects. kSecond already carries "r2".
constexpr std::string_view kFirst = R"({"ts":"t1","message":{"content":"a","role":"user"}})";
constexpr std::string_view kSecond = R"({"record_id":"r2","ts":"t2","message":{"content":"b","role":"user"}})";

// Rows: damaged lines. Columns: operations. Every damaged line's bytes stay where they
// were, and positions count the records that parse.
TEST_F(StoreTest, RewritesKeepDamagedLinesByteForByte) {
    struct Damage {
        std::string name;
        std::string line;
        bool at_end;  // a torn tail can only be last
    };
    // Each line is one the store cannot read as a record. The torn one goes last, with no newline
    // after it.
    const Damage damages[] = {
        {"missing ts", R"({"message":{"content":"lost","role":"user"}})", false},
        {"bad byte", "{\"ts\":\"t\",\"message\":{\"content\":\"caf\xff\",\"role\":\"user\"}}", false},
        {"byte order mark", "\xEF\xBB\xBF{\"ts\":\"t\",\"message\":{\"content\":\"x\",\"role\":\"user\"}}", false},
        {"torn tail", R"({"record_id":"r9","ts":"t9","mess)", true},
    };
    using Operation = std::function<void(const SessionStore&)>;
    // Index 1 addresses kSecond because positions skip the damaged line. Delete therefore leaves
    // one parsed record, and the other operations leave two.
    const std::pair<std::string, Operation> operations[] = {
        {"load", [](const SessionStore& s) { EXPECT_EQ(s.load("s").value().size(), 2u); }},
        {"edit", [](const SessionStore& s) { ASSERT_TRUE(s.edit_message("s", 1, user("new"))); }},
        {"delete", [](const SessionStore& s) { ASSERT_TRUE(s.delete_message("s", 1)); }},
        {"backfill", [](const SessionStore& s) { EXPECT_EQ(s.backfill_record_ids("s").value(), 1u); }},
    };
    for (const Damage& damage : damages) {
        for (const auto& [name, operation] : operations) {
            // Each pass rewrites the file from scratch so every operation starts from the same
            // text. The damaged line sits between the two records, or after them unterminated when
            // at_end is set.
            const std::string text = damage.at_end
                                         ? std::string(kFirst) + "\n" + std::string(kSecond) + "\n" + damage.line
                                         : std::string(kFirst) + "\n" + damage.line + "\n" + std::string(kSecond) + "\n";
            write_text(store.file_path("s"), text);
            operation(store);
            const std::string after = read_text(store.file_path("s"));
            const auto lines = lines_of(after);
            SCOPED_TRACE(damage.name + " x " + name);
            ASSERT_GE(lines.size(), 2u);
            if (damage.at_end) {
                EXPECT_EQ(lines.back(), damage.line);
            } else {
                EXPECT_EQ(lines[1], damage.line);
            }
            EXPECT_EQ(store.load_stored_records("s").value().size(), name == "delete" ? 1u : 2u);
        }
    }
}

TEST_F(StoreTest, DamagedTombstoneIsSkippedAndListedAsDamaged) {
    write_tombstone("good", {"gone"});
    // A tombstone file holding only "{" cannot be parsed. It must not stop appends, loads or
    // listings, and it is reported rather than dropped.
    write_text(sessions() / ".delete-tombstones" / "bad.json", "{");
    ASSERT_TRUE(store.append("s1", user("a")));
    EXPECT_EQ(store.load("s1").value().size(), 1u);
    EXPECT_EQ(store.list().value().size(), 1u);
    // The good tombstone still hides its session.
    EXPECT_FALSE(store.exists("gone"));

    const auto states = store.list_delete_states(std::nullopt).value();
    ASSERT_EQ(states.size(), 2u);
    // The damaged entry is expected second. It carries the file's stem as its id and no session
    // ids.
    const nlohmann::json damaged = to_json(states[1]);
    EXPECT_EQ(damaged["tombstone_id"], "bad");
    EXPECT_EQ(damaged["state"], "damaged");
    EXPECT_TRUE(damaged["last_error"].get<std::string>().starts_with("Serialize error: EOF while parsing"));
    EXPECT_EQ(damaged["session_ids"], nlohmann::json::array());
    // Filtering by session id keeps only the good tombstone, since the damaged one names no
    // session.
    EXPECT_EQ(store.list_delete_states(std::vector<std::string>{"gone"}).value().size(), 1u);
}

TEST_F(StoreTest, AppendNeverFollowsALinkOutOfTheStore) {
    write_text(temp.path() / "elsewhere.jsonl", "theirs\n");
    std::filesystem::create_directories(sessions());
    // The link sits at the transcript path of "lnk" and points outside the store. Both writers
    // must refuse it and leave the target's text untouched.
    std::filesystem::create_symlink(temp.path() / "elsewhere.jsonl", store.file_path("lnk"));
    EXPECT_EQ(store.append("lnk", user("a")).error().message(), "IO error: is a symbolic link");
    EXPECT_EQ(store.edit_message("lnk", 0, user("a")).error().message(), "IO error: is a symbolic link");
    EXPECT_EQ(read_text(temp.path() / "elsewhere.jsonl"), "theirs\n");
}

// Rows: special files standing as x.jsonl. Each reader answers (an error where it must
// read the file), and a listing retried after the file is removed answers.
TEST_F(StoreTest, SpecialTranscriptFilesNeverHangTheStore) {
    ASSERT_TRUE(store.append("ok", user("a")));
    // Each kind stands at x's transcript path in turn and is removed at the end of its pass, so
    // kinds never overlap.
    for (const testkit::SpecialFile kind : testkit::all_special_files()) {
        SCOPED_TRACE(std::string(testkit::special_file_name(kind)));
        const auto path = store.file_path("x");
        testkit::make_special_file(path, kind);
        // The listing must skip the special file and still count only "ok".
        const auto listed = store.list();
        ASSERT_TRUE(listed) << listed.error().message();
        EXPECT_EQ(listed->size(), 1u);
        const auto loaded = store.load("x");
        const auto appended = store.append("x", user("b"));
        switch (kind) {
            case testkit::SpecialFile::fifo:
            case testkit::SpecialFile::link_to_dev_zero:
                EXPECT_EQ(loaded.error().message(), "IO error: not a regular file");
                break;
            case testkit::SpecialFile::directory:
                EXPECT_TRUE(loaded.error().message().starts_with("IO error: Is a directory"));
                break;
            case testkit::SpecialFile::dangling_link:
                EXPECT_TRUE(loaded->empty());  // no transcript yet
                break;
            case testkit::SpecialFile::sparse_oversized:
                // 1073741824 bytes is 2^30. The sparse file claims a size above it.
                EXPECT_EQ(loaded.error().message(), "IO error: file is larger than 1073741824 bytes");
                break;
        }
        if (kind == testkit::SpecialFile::sparse_oversized) {
            EXPECT_TRUE(appended);  // appending reads nothing
        } else {
            EXPECT_FALSE(appended);
        }
        std::filesystem::remove(path);
        // Without dropping the cached listing, the next list could reuse the cell filled while the
        // special file stood, which stays fresh for up to 30 s.
        store.invalidate_cache();
        EXPECT_EQ(store.list().value().size(), 1u);
    }
}

TEST_F(StoreTest, ListingRetriedWhileAFillerHangsDoesNotWaitForIt) {
    ASSERT_TRUE(store.append("s1", user("a")));
    // Fetching the cell stores it as the fresh entry, so the list call below finds this same cell
    // with its fill lock held. The list must give up waiting after kCellFillWait and scan on its
    // own.
    const auto cell = global_cache().metas_cell(sessions());
    std::unique_lock hung(cell->fill);  // a filler that never finishes
    EXPECT_EQ(store.list().value().size(), 1u);
}

}  // namespace
}  // namespace session::testing
