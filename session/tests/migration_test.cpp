// Importing a legacy store: what is copied where, conflicts, tombstones, refusals and
// reruns.
#include "session/migration.h"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "platform/json_writer.h"
#include "store_fixture.h"

namespace session::migration {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using session::testing::gone_pid;
using session::testing::make_written_ago;
using session::testing::read_text;
using session::testing::write_text;

// Places the legacy store under old/ and the target under new/ inside the temporary directory, so
// each test starts with neither one present.
class MigrationTest : public ::testing::Test {
protected:
    fs::path legacy_sessions() const { return temp.path() / "old" / "sessions"; }
    fs::path legacy_images() const { return temp.path() / "old" / "images"; }
    fs::path target_sessions() const { return temp.path() / "new" / "sessions"; }
    fs::path target_images() const { return temp.path() / "new" / "images"; }

    LegacyStoreMigrationInput input() const {
        // The account scope acct and migration id m1 come back as account_scope_id and
        // migration_id in the result; both id maps start empty.
        return {legacy_sessions(), legacy_images(), target_sessions(), target_images(), "acct", "m1", {}, {}};
    }

    LegacyStoreMigrationResult migrate(LegacyStoreMigrationInput given) {
        auto result = migrate_legacy_store(std::move(given));
        // A failed run is recorded as a test failure but yields an empty result, so the rest of
        // the test still runs.
        EXPECT_TRUE(result) << result.error().message();
        return result ? std::move(*result) : LegacyStoreMigrationResult{};
    }

    // A legacy store with every kind of file:
    // - "abc": transcript (CRLF, blank lines, references to itself and to "abcd", a key
    //   that begins with its reference prefix), side file, compaction file and images in
    //   nested directories; the target already holds another "abc" transcript;
    // - "img-only": only an image directory;
    // - tombstones t1 (session ids with blanks and a number), t2 (equal to the target's
    //   t2 once its ids are mapped), t3 (the target's t3 holds 1.0 where it holds 1),
    //   and files that are not tombstones.
    void write_legacy_store() {
        write_text(legacy_sessions() / "abc.jsonl",
                   "{\"ts\":\"t\",  \"message\":{\"role\":\"user\",\"content\":[{\"type\":\"image\","
                   "\"source\":{\"type\":\"file_ref\",\"media_type\":\"image/png\",\"ref\":"
                   "\"kestrune-image://abc/f.png\"}}]}}\r\n\r\n   \n"
                   "{\"message\":{\"content\":\"kestrune-image://abcd/g.png\",\"role\":\"user\"},"
                   "\"kestrune-image://abc/key\":1}");
        write_text(legacy_sessions() / "abc.meta.json", R"({"last":"kestrune-image://abc/f.png"})");
        write_text(legacy_sessions() / "abc.compaction.json", R"({"summary":"kestrune-image://abc/f.png"})");
        write_text(legacy_images() / "abc" / "f.png", "png");
        write_text(legacy_images() / "abc" / "nested" / "deeper" / "g.png", "png2");
        write_text(legacy_images() / "img-only" / "h.png", "png3");
        // A different target transcript for abc already exists, so the legacy abc must move to a
        // conflict id.
        write_text(target_sessions() / "abc.jsonl", "{}\n");

        const fs::path tombstones = legacy_sessions() / ".delete-tombstones";
        write_text(tombstones / "t1.json",
                   R"({"tombstone_id":"t1","session_ids":[" ghost ","abc",5],"linked_session_id":"abc"})");
        write_text(tombstones / "t2.json", R"({"tombstone_id":"t2","session_ids":["img-only"],"requested_at":1})");
        write_text(target_sessions() / ".delete-tombstones" / "t2.json",
                   R"({"requested_at":1,"session_ids":["img-only"],"tombstone_id":"t2"})");
        write_text(tombstones / "t3.json", R"({"tombstone_id":"t3","session_ids":[],"requested_at":1})");
        write_text(target_sessions() / ".delete-tombstones" / "t3.json",
                   R"({"tombstone_id":"t3","session_ids":[],"requested_at":1.0})");
        // Neither file is named like a tombstone; both stay in the legacy directory and are not
        // copied.
        write_text(tombstones / "t4.json.77.tmp", "torn");
        write_text(tombstones / "notes.txt", "not json");
    }

    testkit::TempDir temp;
};

TEST_F(MigrationTest, MissingLegacyDirectoriesGiveAnEmptyRunAndTheInputMaps) {
    LegacyStoreMigrationInput given = input();
    given.session_id_map = {{"a", "b"}};
    given.tombstone_id_map = {{"t", "u"}};
    // With no legacy directories the run still completes with zero counts, returns the given maps
    // unchanged and creates both target directories; keys in the JSON are sorted.
    const auto result = migrate(given);
    EXPECT_EQ(platform::write_json(to_json(result)),
              R"({"account_scope_id":"acct","completed":true,"migration_id":"m1","session_id_map":{"a":"b"},)"
              R"("stats":{"conflicts":0,"migrated_images":0,"migrated_sessions":0,"migrated_tombstones":0,)"
              R"("skipped_sessions":0},"tombstone_id_map":{"t":"u"}})");
    EXPECT_TRUE(fs::is_directory(target_sessions()));
    EXPECT_TRUE(fs::is_directory(target_images()));
}

TEST_F(MigrationTest, RefusedInputCreatesNothing) {
    const struct {
        std::string sessions_dir;
        std::string images_dir;
        IdMap tombstone_id_map;
        std::string message;
    } cases[] = {
        {"   ", "", {}, "Invalid input: missing target_sessions_dir"},
        {target_sessions(), " \t", {}, "Invalid input: missing target_images_dir"},
        {target_sessions(), target_images(), {{"t1", "../t1"}},
         "Invalid input: tombstone_id_map maps t1 to ../t1, which is not a plain id"},
        {target_sessions(), target_images(), {{"t1", ".."}},
         "Invalid input: tombstone_id_map maps t1 to .., which is not a plain id"},
    };
    // Target directories that are blank after trimming, and tombstone map values that are not
    // plain ids, are refused before anything is created under new/.
    for (const auto& c : cases) {
        LegacyStoreMigrationInput given = input();
        given.target_sessions_dir = c.sessions_dir;
        given.target_images_dir = c.images_dir;
        given.tombstone_id_map = c.tombstone_id_map;
        const auto result = migrate_legacy_store(given);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_FALSE(fs::exists(temp.path() / "new")) << c.message;
    }
}

TEST_F(MigrationTest, CopiesSessionsImagesAndTombstonesWithoutReplacingAnything) {
    write_legacy_store();
    const auto result = migrate(input());
    // The conflict id is abc__legacy_ followed by eight hex digits; computing it again here must
    // match what the run chose, so the same id gives the same name.
    const std::string abc = build_conflict_session_id("abc");
    ASSERT_TRUE(std::regex_match(abc, std::regex("abc__legacy_[0-9a-f]{8}"))) << abc;
    // ghost is named only in a tombstone, with blanks around it, and maps to itself trimmed; the
    // number 5 in that list is dropped, and img-only keeps its id.
    EXPECT_EQ(result.session_id_map,
              (IdMap{{"abc", abc}, {"ghost", "ghost"}, {"img-only", "img-only"}}));
    EXPECT_EQ(result.stats, (LegacyStoreMigrationStats{1, 3, 2, 2, 2}));

    // The other "abc" stays; the legacy one moved with its references.
    EXPECT_EQ(read_text(target_sessions() / "abc.jsonl"), "{}\n");
    // In the transcript, the reference into abc's own directory is rewritten, while the abcd
    // reference and the key that merely starts like a reference stay. Records are re-serialised
    // compactly with sorted keys, one per LF-ended line, and the blank and whitespace-only lines
    // are dropped.
    EXPECT_EQ(read_text(target_sessions() / (abc + ".jsonl")),
              R"({"message":{"content":[{"source":{"media_type":"image/png","ref":"kestrune-image://)" + abc +
                  R"(/f.png","type":"file_ref"},"type":"image"}],"role":"user"},"ts":"t"})"
                  "\n"
                  R"({"kestrune-image://abc/key":1,"message":{"content":"kestrune-image://abcd/g.png","role":"user"}})"
                  "\n");
    // The side file is rewritten as indented JSON with no trailing newline, while the compaction
    // file is copied byte for byte with its old reference.
    EXPECT_EQ(read_text(target_sessions() / (abc + ".meta.json")),
              "{\n  \"last\": \"kestrune-image://" + abc + "/f.png\"\n}");
    EXPECT_EQ(read_text(target_sessions() / (abc + ".compaction.json")),
              R"({"summary":"kestrune-image://abc/f.png"})");
    EXPECT_EQ(read_text(target_images() / abc / "nested" / "deeper" / "g.png"), "png2");
    EXPECT_EQ(read_text(target_images() / "img-only" / "h.png"), "png3");
    // A session that has only images, or that is named only in a tombstone, gets no transcript.
    EXPECT_FALSE(fs::exists(target_sessions() / "img-only.jsonl"));
    EXPECT_FALSE(fs::exists(target_sessions() / "ghost.jsonl"));

    // Tombstones: ids mapped, numbers dropped; an equal one kept; a different one renamed.
    const fs::path tombstones = target_sessions() / ".delete-tombstones";
    // In t1 the session ids and linked_session_id are mapped, the number is gone, and " ghost "
    // keeps its blanks.
    EXPECT_EQ(read_text(tombstones / "t1.json"),
              "{\n  \"linked_session_id\": \"" + abc + "\",\n  \"session_ids\": [\n    \" ghost \",\n    \"" +
                  abc + "\"\n  ],\n  \"tombstone_id\": \"t1\"\n}");
    // t3 differs from the target's only in 1 against 1.0, which counts as different, so it is
    // written under legacy-<8 hex>-t3 but keeps t3 as its tombstone_id inside; t2 equals the
    // target's copy and is not copied again.
    const std::string t3 = build_conflict_tombstone_id("t3");
    ASSERT_TRUE(std::regex_match(t3, std::regex("legacy-[0-9a-f]{8}-t3"))) << t3;
    EXPECT_EQ(result.tombstone_id_map, (IdMap{{"t1", "t1"}, {"t2", "t2"}, {"t3", t3}}));
    EXPECT_NE(read_text(tombstones / (t3 + ".json")).find("\"tombstone_id\": \"t3\""), std::string::npos);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tombstones)) ++files;
    EXPECT_EQ(files, 4u);  // t1, t2 and t3 as they were, the renamed t3 beside them

    // The legacy store is untouched.
    EXPECT_EQ(read_text(legacy_sessions() / "abc.compaction.json"), R"({"summary":"kestrune-image://abc/f.png"})");
    EXPECT_TRUE(fs::exists(legacy_sessions() / ".delete-tombstones" / "t4.json.77.tmp"));
}

TEST_F(MigrationTest, RerunsFinishAnInterruptedRunWithoutDuplicates) {
    write_legacy_store();
    const auto first = migrate(input());
    const std::string abc = build_conflict_session_id("abc");

    // An interruption: some files never arrived, one temporary file was left behind.
    fs::remove(target_sessions() / (abc + ".meta.json"));
    fs::remove(target_images() / abc / "nested" / "deeper" / "g.png");
    fs::remove(target_images() / "img-only" / "h.png");
    // A fresh partial image sits beside the spot where h.png must be written again, and the rerun
    // must still write the full file.
    write_text(target_images() / "img-only" / "h.png.4242.0.tmp", "pn");
    fs::remove(target_sessions() / ".delete-tombstones" / "t1.json");

    // The rerun happens twice: once finding the mapping again from the files, and once given the
    // first run's maps. Both must end with the same maps, while their counts differ.
    for (bool with_maps : {false, true}) {
        LegacyStoreMigrationInput again = input();
        if (with_maps) {
            again.session_id_map = first.session_id_map;
            again.tombstone_id_map = first.tombstone_id_map;
        }
        const auto rerun = migrate(again);
        EXPECT_EQ(rerun.session_id_map, first.session_id_map) << with_maps;
        EXPECT_EQ(rerun.tombstone_id_map, first.tombstone_id_map) << with_maps;
        const LegacyStoreMigrationStats expected =
            with_maps ? LegacyStoreMigrationStats{0, 0, 0, 3, 1} : LegacyStoreMigrationStats{1, 2, 1, 2, 2};
        EXPECT_EQ(rerun.stats, expected) << with_maps;
    }
    EXPECT_EQ(read_text(target_sessions() / (abc + ".meta.json")),
              "{\n  \"last\": \"kestrune-image://" + abc + "/f.png\"\n}");
    EXPECT_EQ(read_text(target_images() / "img-only" / "h.png"), "png3");
    EXPECT_TRUE(fs::exists(target_sessions() / ".delete-tombstones" / "t1.json"));
    // img-only's image directory already existing in the target is not a conflict, so no renamed
    // directory appears.
    EXPECT_FALSE(fs::exists(target_images() / build_conflict_session_id("img-only")));
}

TEST_F(MigrationTest, AMappedSessionIsNeverCheckedForConflicts) {
    write_text(legacy_sessions() / "abc.jsonl", "{\"ts\":\"t\"}\n");
    write_text(legacy_sessions() / "abc.compaction.json", "{}");
    write_text(target_sessions() / "abc.jsonl", "{}\n");
    LegacyStoreMigrationInput given = input();
    given.session_id_map = {{"abc", "abc"}};
    // Given abc mapped to abc, the run takes the mapping as settled: the target's own transcript
    // is kept, no conflict id is made, and the compaction file is copied beside it.
    const auto result = migrate(given);
    EXPECT_EQ(result.stats, (LegacyStoreMigrationStats{1, 0, 0, 0, 0}));
    EXPECT_EQ(read_text(target_sessions() / "abc.jsonl"), "{}\n");
    EXPECT_EQ(read_text(target_sessions() / "abc.compaction.json"), "{}");
}

TEST_F(MigrationTest, UnreadableLegacyFilesFailTheRun) {
    const struct {
        std::string file;
        std::string contents;
        std::string message;
    } cases[] = {
        {"s.jsonl", "{}\n{", "Deserialize error: EOF while parsing an object at line 1 column 1"},
        {"s.meta.json", "{} x", "Deserialize error: trailing characters at line 1 column 4"},
        {"s.jsonl", "\"\xff\"", "IO error: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        fs::remove_all(temp.path() / "old");
        fs::remove_all(temp.path() / "new");
        write_text(legacy_sessions() / "a.jsonl", "{}");
        // A single bad file fails the whole run, and the parser's or reader's message is passed
        // through; invalid UTF-8 is reported as an IO error. Both trees are cleared first so that
        // each case stands alone.
        write_text(legacy_sessions() / c.file, c.contents);
        const auto result = migrate_legacy_store(input());
        ASSERT_FALSE(result) << c.file;
        EXPECT_EQ(result.error().message(), c.message) << c.file;
    }
}

TEST_F(MigrationTest, DamagedTombstonesAreLeftBehindAndTheRestMigrates) {
    write_text(legacy_sessions() / "a.jsonl", "{}");
    // A truncated object, a JSON array and a string with invalid UTF-8 are each skipped; only
    // ok.json counts, and the session still migrates.
    for (const std::string name : {"torn", "array", "bytes"}) {
        write_text(legacy_sessions() / ".delete-tombstones" / (name + ".json"),
                   name == "torn" ? "{\"session_ids\":" : name == "array" ? "[1]" : "{\"x\":\"\xff\"}");
    }
    write_text(legacy_sessions() / ".delete-tombstones" / "ok.json", R"({"tombstone_id":"ok","session_ids":["a"]})");
    const auto result = migrate(input());
    EXPECT_EQ(result.stats.migrated_tombstones, 1u);
    EXPECT_EQ(result.tombstone_id_map, (IdMap{{"ok", "ok"}}));
    EXPECT_TRUE(fs::exists(target_sessions() / "a.jsonl"));
    EXPECT_FALSE(fs::exists(target_sessions() / ".delete-tombstones" / "torn.json"));
}

TEST_F(MigrationTest, SameLegacyAndTargetDirectoryIsRefused) {
    write_text(legacy_sessions() / "a.jsonl", "{}\n");
    fs::create_directories(temp.path() / "links");
    // The target is reached through a symlink to the legacy directory; the run sees through the
    // link and refuses, and the legacy directory still holds only its one file.
    fs::create_directory_symlink(legacy_sessions(), temp.path() / "links" / "sessions");
    LegacyStoreMigrationInput given = input();
    given.target_sessions_dir = (temp.path() / "links" / "sessions").string();
    const auto result = migrate_legacy_store(given);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Invalid input: the legacy and target stores are the same directory: " +
                                            given.target_sessions_dir);
    EXPECT_EQ(std::distance(fs::directory_iterator(legacy_sessions()), fs::directory_iterator()), 1);
}

// Each target folder loses only the migration's own left-overs of a gone run: a file
// named as one it writes there, unwritten for a day.
TEST_F(MigrationTest, ARerunRemovesTheTemporaryFilesOfAKilledRun) {
    using namespace std::chrono_literals;
    write_legacy_store();
    const std::string gone = std::to_string(gone_pid());
    const fs::path tombstones = target_sessions() / ".delete-tombstones";
    const fs::path images = target_images() / "img-only";
    // A removed row is named as a file this run writes into that folder (a legacy image name, a
    // plain id's transcript or side file, or a tombstone), then the pid from gone_pid, a counter
    // and .tmp, and it is 48 hours old. Each kept row breaks one part: the test's own running pid,
    // an age of one hour, other.png with no legacy image of that name, a name of a type the run
    // does not write, or an id with a blank.
    const struct {
        fs::path path;
        std::chrono::seconds age;
        bool removed;
    } rows[] = {
        {images / ("h.png." + gone + ".3.tmp"), 48h, true},
        {target_sessions() / ("x.jsonl." + gone + ".0.tmp"), 48h, true},
        {target_sessions() / ("x.meta.json." + gone + ".1.tmp"), 48h, true},
        {tombstones / ("t9.json." + gone + ".2.tmp"), 48h, true},
        {images / ("mine.png." + std::to_string(getpid()) + ".0.tmp"), 48h,
         false},                                                  // a running writer
        {images / ("h.png." + gone + ".4.tmp"), 1h, false},       // written lately
        {images / ("other.png." + gone + ".0.tmp"), 48h, false},  // no legacy image of that name
        {target_sessions() / "draft.2024.1.tmp", 48h, false},
        {target_sessions() / ("notes.txt." + gone + ".0.tmp"), 48h, false},
        {target_sessions() / ("x y.jsonl." + gone + ".0.tmp"), 48h, false},
        {tombstones / "report.0.0.tmp", 48h, false},
        {tombstones / ("t9.txt." + gone + ".0.tmp"), 48h, false},
    };
    for (const auto& row : rows) {
        write_text(row.path, "left");
        make_written_ago(row.path, row.age);
    }
    migrate(input());
    for (const auto& row : rows) EXPECT_EQ(fs::exists(row.path), !row.removed) << row.path;
    // The image itself is still written in full beside the one-hour file that was kept.
    EXPECT_EQ(read_text(target_images() / "img-only" / "h.png"), "png3");
}

TEST_F(MigrationTest, ACancelledRunStopsBeforeItsNextFile) {
    write_legacy_store();
    platform::CancellationToken cancel;
    cancel.cancel();
    // The token is cancelled before the call, so the run fails with ECANCELED, and no image
    // directory appears.
    const auto result = migrate_legacy_store(input(), &cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "IO error: Operation canceled (os error 125)");
    EXPECT_FALSE(fs::exists(target_images() / "img-only"));
}

}  // namespace
}  // namespace session::migration
