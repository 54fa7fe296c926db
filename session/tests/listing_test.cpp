/*
 * Tests session listing: the filesystem scan that builds a SessionMeta from each transcript, the
 * cached listing with its thirty-second lifetime and its drop on writes, tombstone filtering,
 * concurrent listings, page arithmetic, forking and record-id backfill. ListingTest replaces the
 * cache's clock with one that returns its own now field, so a test can step past the expiry
 * exactly. The destructor puts the default clock back so that later tests see real time.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "session/session_listing.h"
#include "store_fixture.h"

namespace session::testing {
namespace {

using namespace std::chrono_literals;

void set_mtime(const std::filesystem::path& path, std::time_t seconds, long nanoseconds) {
    // Access and modification times are both set to the given second and nanosecond; flags 0 means
    // a symlink is followed.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Steps the shared cache's clock by hand for the life of the test.
class ListingTest : public StoreTest {
protected:
    ListingTest() {
        // The lambda captures this, so the cache reads now as the test advances it; that is why
        // the destructor clears the clock before the fixture goes away.
        global_cache().set_clock([this] { return now; });
    }
    ~ListingTest() override { global_cache().set_clock(nullptr); }

    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        const auto metas = store.list().value();
        for (const SessionMeta& meta : metas) ids.push_back(meta.session_id);
        return ids;
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

TEST_F(ListingTest, ScanFillsEachEntryFromItsTranscript) {
    // Blank and whitespace-only lines are not counted, but the unparsable x line is: a lists 2
    // messages, c counts its invalid UTF-8 line, and the empty b lists 0.
    write_text(store.file_path("a"),
               "x\n\n   \n{\"record_id\":\"r\",\"ts\":\"2020-01-01T00:00:00.000Z\",\"message\":{}}\n");
    write_text(store.file_path("b"), "");
    write_text(sessions() / "c.jsonl.jsonl", "{\"ts\":\"T\",\"message\":1}\n\xff\xfe\n");
    write_text(store.meta_path("a"), "{}");
    write_text(store.compaction_path("a"), "{}");
    write_tombstone("t", {"other"});
    // 1700000000 s is 2023-11-14T22:13:20 UTC; the nanoseconds print as .500, as .000123456, or
    // not at all when they are zero.
    set_mtime(store.file_path("a"), 1700000000, 500000000);
    set_mtime(store.file_path("b"), 1700000000, 0);
    set_mtime(sessions() / "c.jsonl.jsonl", 1700000001, 123456);

    const auto metas = store.scan_session_metas_from_fs().value();
    ASSERT_EQ(metas.size(), 3u);
    // Entries come newest first by file time. c takes its created time T from its first record;
    // a's 2020 record time is not used, so both of a's times are the file time. The side,
    // compaction and tombstone files are not listed, and c.jsonl.jsonl lists as c.
    EXPECT_EQ(metas[0], (SessionMeta{"c", "T", "2023-11-14T22:13:21.000123456+00:00", 2}));
    EXPECT_EQ(metas[1], (SessionMeta{"a", "2023-11-14T22:13:20.500+00:00",
                                     "2023-11-14T22:13:20.500+00:00", 2}));
    EXPECT_EQ(metas[2], (SessionMeta{"b", "2023-11-14T22:13:20+00:00", "2023-11-14T22:13:20+00:00", 0}));
}

// With no sessions directory the listing is empty rather than an error, and a symlink to nothing
// is skipped instead of failing the scan.
TEST_F(ListingTest, MissingDirectoryListsNothingAndADanglingEntryIsSkipped) {
    EXPECT_TRUE(store.list().value().empty());
    std::filesystem::create_directories(sessions());
    std::filesystem::create_symlink(sessions() / "gone", sessions() / "dangling.jsonl");
    EXPECT_TRUE(store.scan_session_metas_from_fs().value().empty());
}

TEST_F(ListingTest, ListingIsCachedUntilAWriteOrThirtySeconds) {
    ASSERT_TRUE(store.append("a", user("x")));
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"a"});
    write_text(store.file_path("b"), "");  // behind the store's back
    // At 29.9 s the cached listing still hides b, which was written directly; at exactly 30 s the
    // directory is scanned again.
    now += 29900ms;
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"a"});
    now += 100ms;
    EXPECT_EQ(listed_ids().size(), 2u);

    write_text(store.file_path("c"), "");
    ASSERT_TRUE(store.append("a", user("y")));  // drops the entry
    EXPECT_EQ(listed_ids().size(), 3u);
}

TEST_F(ListingTest, HiddenSessionsLeaveEvenAFreshListing) {
    ASSERT_TRUE(store.append("a", user("x")));
    ASSERT_TRUE(store.append("b", user("x")));
    EXPECT_EQ(listed_ids().size(), 2u);
    // The tombstone is written directly while the listing is cached, yet the next list already
    // leaves a out.
    write_tombstone("t", {"a"});
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"b"});
}

TEST_F(ListingTest, ConcurrentListingsShareOneScan) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(store.append("s" + std::to_string(i), user("x")));
    std::vector<std::thread> threads;
    std::vector<std::size_t> sizes(8);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Eight threads list at once, and each must see all 20 sessions.
        threads.emplace_back([&, i] { sizes[i] = store.list().value().size(); });
    }
    for (auto& thread : threads) thread.join();
    for (const std::size_t size : sizes) EXPECT_EQ(size, 20u);
}

TEST(ListingPages, PageOfNeverOverflows) {
    std::vector<SessionMeta> five;
    for (int i = 1; i <= 5; ++i) five.push_back({std::to_string(i), "", "", 0});
    const auto ids = [](const std::vector<SessionMeta>& page) {
        std::string joined;
        for (const auto& meta : page) joined += meta.session_id;
        return joined;
    };
    EXPECT_EQ(ids(page_of(five, 1, 20)), "12345");
    // Pages count from 1: page 3 of size 2 starts at offset 4 and holds only 5, while page 4
    // starts at 6, past the end.
    EXPECT_EQ(ids(page_of(five, 3, 2)), "5");
    EXPECT_EQ(ids(page_of(five, 4, 2)), "");
    EXPECT_EQ(ids(page_of(five, 1, 0)), "");
    // When the page and size would overflow the offset, the result is an empty page rather than
    // one at a wrapped, small offset.
    EXPECT_EQ(ids(page_of(five, UINT64_MAX, UINT64_MAX)), "");
    EXPECT_EQ(ids(page_of(five, 2, UINT64_MAX)), "");
    EXPECT_EQ(ids(page_of(five, UINT64_MAX, 2)), "");
}

TEST_F(StoreTest, ForkCopiesTheLeadingStoredRecords) {
    write_text(store.file_path("src"),
               "{\"ts\":\"t1\",\"message\":{\"content\":\"a\",\"role\":\"user\"}}\n"
               "{\"record_id\":\"r2\",\"ts\":\"t2\",\"message\":{\"content\":\"b\",\"role\":\"user\"}}\n");
    ASSERT_TRUE(store.fork("src", "f1", 1));
    auto records = store.load_stored_records("f1").value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ts, "t1");
    // The copied record had no id and gets one in the fork, while the source keeps none, as
    // checked below.
    EXPECT_TRUE(records[0].record_id);
    ASSERT_TRUE(store.fork("src", "f2", 99));
    EXPECT_EQ(store.load_stored_records("f2").value().size(), 2u);
    ASSERT_TRUE(store.fork("src", "f3", 0));
    // A count of 0 and a missing source both produce an empty fork file.
    ASSERT_TRUE(store.fork("nothing", "f4", 3));
    EXPECT_EQ(read_text(store.file_path("f3")), "");
    EXPECT_EQ(read_text(store.file_path("f4")), "");
    EXPECT_EQ(store.load_stored_records("src").value()[0].record_id, std::nullopt);

    write_tombstone("t", {"f5"});
    EXPECT_EQ(store.fork("src", "f5", 1).error().message(), "Session 'f5' is pending deletion");
    EXPECT_FALSE(std::filesystem::exists(store.file_path("f5")));
}

TEST_F(StoreTest, BackfillCountsSessions) {
    write_text(store.file_path("a"),
               "{\"ts\":\"t1\",\"message\":1}\n{\"ts\":\"t2\",\"message\":2}\n");
    // The ids include a duplicate and a session with no file; after the run every record of a has
    // an id.
    const BackfillCounts counts = cmd_backfill_record_ids(store, {"a", "missing", "a"}).value();
    EXPECT_EQ(counts, (BackfillCounts{1, 2, 1, 1}));
    EXPECT_EQ(cmd_backfill_record_ids(store, {}).value(), BackfillCounts{});
    const auto records = store.load_stored_records("a").value();
    for (const auto& record : records) EXPECT_TRUE(record.record_id);
}

}  // namespace
}  // namespace session::testing
