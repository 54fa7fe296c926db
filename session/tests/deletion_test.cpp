/*
 * Tests tombstone-driven session deletion: SessionDeleteController writing, reading and advancing
 * tombstones under a clock the test steps. It also tests SessionStore::delete_intent, which hides
 * sessions at once and leaves removal to DeletionWorkers. Times are milliseconds, as the 5000 ms
 * retries and the 60000 ms collection show. Each test writes tombstone "t1" (or "t2"), advances it
 * by id, and checks the outcome against the file read back from disk.
 */
#include <regex>

#include "session/deletion_workers.h"
#include "store_fixture.h"

namespace session::testing {
namespace {

using Kind = AdvanceOutcome::Kind;

// A controller on the fixture's store whose clock the test sets.
class DeletionTest : public StoreTest {
protected:
    SessionDeleteController controller() {
        // A new controller per call reads `now` through the captured this, so stepping the member
        // moves time for every later call.
        return SessionDeleteController(sessions(), temp.path() / "images", [this] { return now; });
    }

    SessionDeleteTombstone tombstone(std::vector<std::string> ids) {
        SessionDeleteTombstone t;
        t.tombstone_id = "t1";
        t.session_ids = std::move(ids);
        t.requested_at = now;
        return t;
    }

    // Each .value() throws if the load failed or found no tombstone, which fails the test.
    SessionDeleteTombstone on_disk() { return controller().load_tombstone("t1").value().value(); }

    // Creates each file kind of a session that the purge must remove: transcript, compaction, meta
    // and an image.
    void write_session_files(const std::string& id) {
        write_text(store.file_path(id), "");
        write_text(store.compaction_path(id), "{}");
        write_text(store.meta_path(id), "{}");
        write_text(store.image_store().conversation_dir(id) / "f.png", "x");
    }

    // The fixed start keeps requested_at predictable in the expected JSON text.
    std::uint64_t now = 1'000'000;
};

TEST_F(DeletionTest, TombstoneFileFormAndTemporaryFiles) {
    SessionDeleteTombstone t = tombstone({"a", "b"});
    ASSERT_TRUE(controller().write_tombstone(t));
    // Unset optional fields such as channel_patch are left out of the file. A new tombstone starts
    // pending with retry_count 0.
    EXPECT_EQ(read_text(controller().tombstone_path("t1")),
              "{\n  \"schema_version\": 1,\n  \"tombstone_id\": \"t1\",\n  \"session_ids\": [\n"
              "    \"a\",\n    \"b\"\n  ],\n  \"state\": \"pending\",\n  \"requested_at\": 1000000,\n"
              "  \"retry_count\": 0,\n  \"abandon_scratch\": false\n}");
    t.channel_patch = ChannelPatchSummary{std::nullopt, "ref"};
    ASSERT_TRUE(controller().write_tombstone(t));
    EXPECT_EQ(on_disk().channel_patch, t.channel_patch);
    std::vector<std::string> names;
    // After a rewrite only t1.json remains, so the write leaves no temporary file behind.
    for (const auto& entry : std::filesystem::directory_iterator(controller().tombstones_dir())) {
        names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"t1.json"});
}

TEST_F(DeletionTest, ReadingSkipsOtherFilesAndReportsCorruptOnes) {
    const auto dir = controller().tombstones_dir();
    // None of these are tombstones: the wrong case, a trailing suffix, a directory and a link are
    // all skipped without error.
    write_text(dir / "x.JSON", "junk");
    write_text(dir / "x.json.bak", "junk");
    std::filesystem::create_directories(dir / "y.json");
    std::filesystem::create_symlink(dir / "x.JSON", dir / "z.json");
    EXPECT_TRUE(controller().read_tombstones().value().empty());

    write_text(dir / "w.json",
               R"({"schema_version":1,"tombstone_id":"../w","session_ids":[],"state":"pending","requested_at":1,"retry_count":0})");
    write_text(dir / "v.json", "{}");
    std::vector<DamagedTombstone> damaged;
    // Files named correctly that fail to parse are reported through the out parameter under their
    // file stem: w's id leaves the directory, and v has no fields at all.
    EXPECT_TRUE(controller().read_tombstones(&damaged).value().empty());
    // Sorting fixes the order, so the assertions below do not depend on the directory's listing
    // order.
    std::sort(damaged.begin(), damaged.end(), [](const auto& a, const auto& b) { return a.tombstone_id < b.tombstone_id; });
    ASSERT_EQ(damaged.size(), 2u);
    EXPECT_EQ(damaged[0].tombstone_id, "v");
    EXPECT_EQ(damaged[0].error, "Serialize error: missing field `schema_version`");
    EXPECT_EQ(damaged[1].error, "Serialize error: invalid value: string \"../w\", expected a plain tombstone id");
    // Damaged files must not make reconciling fail.
    EXPECT_TRUE(controller().reconcile_all());
}

TEST_F(DeletionTest, OnePassPurgesAndAMinuteLaterCollects) {
    write_session_files("a");
    // A session id with a slash checks that nested session paths are purged as well.
    write_session_files("b/c");
    ASSERT_TRUE(controller().write_tombstone(tombstone({"a", "b/c"})));
    EXPECT_EQ(controller().advance_tombstone_by_id("t1").value(), AdvanceOutcome{Kind::Finished});
    const auto purged = on_disk();
    EXPECT_EQ(purged.state, SessionDeleteState::Purged);
    EXPECT_EQ(purged.purged_at, now);
    EXPECT_EQ(purged.retry_count, 0u);
    // After the purge, only the tombstone directory is left in the sessions directory.
    for (const auto& entry : std::filesystem::directory_iterator(sessions())) {
        EXPECT_EQ(entry.path().filename(), ".delete-tombstones");
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp.path() / "images"));

    // The purged tombstone is kept for 60000 ms: one millisecond short it is Idle, at exactly
    // 60000 it is collected, and a further advance finds it Missing.
    now += 59999;
    EXPECT_EQ(controller().advance_tombstone_by_id("t1").value(), AdvanceOutcome{Kind::Idle});
    now += 1;
    EXPECT_EQ(controller().advance_tombstone_by_id("t1").value(), AdvanceOutcome{Kind::Finished});
    EXPECT_EQ(controller().advance_tombstone_by_id("t1").value(), AdvanceOutcome{Kind::Missing});
}

TEST_F(DeletionTest, FailuresRetryAfterFiveAndTenSecondsThenGiveUp) {
    std::filesystem::create_directories(store.file_path("a"));  // a directory cannot be unlinked
    write_text(store.file_path("a") / "x", "");
    ASSERT_TRUE(controller().write_tombstone(tombstone({"a"})));

    // Worked retries: the first failure at 1,000,000 retries at 1,005,000. At 1,003,000 the retry
    // is not due, and the same time is reported as now + 2000. Failing again at 1,005,000 doubles
    // the wait to 10000, and the third failure gives up.
    EXPECT_EQ(controller().advance_tombstone_by_id("t1").value(), (AdvanceOutcome{Kind::RetryAt, now + 5000}));
    EXPECT_EQ(on_disk().retry_count, 1u);
    EXPECT_EQ(on_disk().state, SessionDeleteState::Pending);
    now += 3000;
    EXPECT_EQ(controller().advance_tombstone_by_id("t1").value(), (AdvanceOutcome{Kind::RetryAt, now + 2000}));
    now += 2000;
    EXPECT_EQ(controller().advance_tombstone_by_id("t1").value(), (AdvanceOutcome{Kind::RetryAt, now + 10000}));
    now += 10000;
    EXPECT_EQ(controller().advance_tombstone_by_id("t1").value(), AdvanceOutcome{Kind::Idle});
    const auto failed = on_disk();
    EXPECT_EQ(failed.state, SessionDeleteState::CleanupFailed);
    EXPECT_EQ(failed.retry_count, 3u);
    EXPECT_EQ(failed.next_retry_at, std::nullopt);
    // The error comes from removing the non-empty directory standing at the transcript path.
    EXPECT_TRUE(failed.last_error->starts_with("IO error: Is a directory")) << *failed.last_error;

    // A new intent re-arms it; with the transcript still there it is pending again.
    const auto status = store.delete_intent({{"a"}, {}, {}, false, {}}).value();
    // The intent resets state and retry_count, so the tombstone leaves CleanupFailed.
    EXPECT_EQ(status.state, SessionDeleteState::Pending);
    EXPECT_EQ(status.retry_count, 0u);
    // Waits for any background work, so none of it runs past the test.
    DeletionWorkers::instance().wait_idle();
}

TEST_F(DeletionTest, ScratchDirectoriesAndIdsThatNameNoDirectory) {
    // Slashes become dashes; dots and underscores stay.
    EXPECT_EQ(sanitize_scratch_session_id("a/b"), "a-b");
    EXPECT_EQ(sanitize_scratch_session_id("x.y_z"), "x.y_z");
    EXPECT_EQ(next_retry_delay_ms(0), 5000u);
    EXPECT_EQ(next_retry_delay_ms(4), 40000u);
    // Delays grow with the retry count and stop at 60000, however large the count.
    EXPECT_EQ(next_retry_delay_ms(UINT32_MAX), 60000u);

    write_text(temp.path() / "scratch" / "a-b" / "f", "");
    write_text(temp.path() / "scratch" / "keep", "");
    SessionDeleteTombstone t = tombstone({"a/b"});
    t.abandon_scratch = true;
    // The scratch directory for "a/b" is scratch_root joined with its sanitized id, a-b. The
    // sibling file keep must survive.
    t.scratch_root = (temp.path() / "scratch").string();
    ASSERT_TRUE(controller().write_tombstone(t));
    EXPECT_EQ(controller().advance_tombstone_by_id("t1").value(), AdvanceOutcome{Kind::Finished});
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "scratch" / "a-b"));

    t.tombstone_id = "t2";
    // t keeps its scratch settings; only its id and sessions change. ".." would name
    // scratch_root's parent, so the advance refuses and schedules a retry instead of finishing.
    t.session_ids = {".."};
    ASSERT_TRUE(controller().write_tombstone(t));
    EXPECT_EQ(controller().advance_tombstone_by_id("t2").value().kind, Kind::RetryAt);
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "scratch" / "keep"));
    EXPECT_TRUE(controller().load_tombstone("t2").value()->last_error->starts_with("IO error: refusing to remove"));
}

TEST_F(StoreTest, DeleteIntentHidesAtOnceAndDeletesInTheBackground) {
    ASSERT_TRUE(store.append("a", user("x")));
    ASSERT_TRUE(store.append("b", user("x")));
    ASSERT_TRUE(store.append("c", user("x")));
    // Ids are trimmed, blanks dropped and duplicates merged, and the trimmed linked id joins them,
    // giving a, b, c. linked_session_id itself keeps its trailing space.
    SessionDeleteIntentInput input{{" a ", "a", "", "b"}, "c ", ChannelPatchSummary{"ch", {}}, false, {}};
    const auto status = store.delete_intent(input).value();
    EXPECT_EQ(status.session_ids, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(status.linked_session_id, "c ");
    EXPECT_EQ(status.state, SessionDeleteState::Pending);
    // Hiding comes before the background delete: a no longer exists, and b refuses to load.
    EXPECT_FALSE(store.exists("a"));
    EXPECT_EQ(store.load("b").error().message(), "Session 'b' is pending deletion");

    // An intent naming b, already pending, must return the existing tombstone with its ids
    // unchanged, so d is not added.
    const auto again = store.delete_intent({{"b", "d"}, {}, {}, false, {}}).value();
    EXPECT_EQ(again.tombstone_id, status.tombstone_id);
    EXPECT_EQ(again.session_ids, status.session_ids);

    DeletionWorkers::instance().wait_idle();
    EXPECT_FALSE(std::filesystem::exists(store.file_path("a")));
    const auto states = store.list_delete_states(std::nullopt).value();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, SessionDeleteState::Purged);
    // c went with a and b as the linked session, so nothing is listed.
    EXPECT_TRUE(store.list().value().empty());

    // A list of only blank ids and an empty list both fail as missing session_ids.
    for (const auto& ids : {std::vector<std::string>{" ", ""}, std::vector<std::string>{}}) {
        EXPECT_EQ(store.delete_intent({ids, {}, {}, false, {}}).error().message(),
                  "Delete error: invalid delete intent: missing session_ids");
    }
}

}  // namespace
}  // namespace session::testing
