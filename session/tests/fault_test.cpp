// Faults from outside the store: a writer killed mid-append, and many writers at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "store_fixture.h"

namespace session::testing {
namespace {

// The child keeps appending lines of over 3000 characters and writes one byte to the pipe once its
// append with i == 200 returns, so at least 201 records are complete when it is killed; the kill
// can land inside a write and leave a torn last line.
TEST_F(StoreTest, KilledAppenderLosesAtMostItsLastLine) {
    ASSERT_TRUE(store.ensure_dir());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        const std::string text(3000, 'x');  // long lines make a torn write likely
        for (int i = 0;; ++i) {
            if (!store.append("s1", user(text + std::to_string(i)))) _exit(1);
            // The negation and void cast discard write's result; the byte only unblocks the
            // parent.
            if (i == 200) (void)!write(ready[1], "r", 1);
        }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);  // 200 appends are done
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    const std::size_t lines = lines_of(read_text(store.file_path("s1"))).size();
    const auto loaded = store.load("s1").value();
    EXPECT_GE(loaded.size(), 201u);
    // The file may hold one more line than load returns, namely the torn tail, and the append
    // below must still add exactly one whole record after it.
    EXPECT_GE(loaded.size() + 1, lines);
    ASSERT_TRUE(store.append("s1", user("after")));
    const auto again = store.load("s1").value();
    EXPECT_EQ(again.size(), loaded.size() + 1);
    EXPECT_EQ(again.back(), user("after"));
}

// 32 writers add two records each while the rewriter gives ids to the 20 old lines, so 20 + 32 × 2
// = 84 must remain, both as records and as lines.
TEST_F(StoreTest, ConcurrentAppendsAndARewriteLoseNoLine) {
    std::string without_ids;
    for (int i = 0; i < 20; ++i) without_ids += "{\"ts\":\"t\",\"message\":{\"content\":\"old\",\"role\":\"user\"}}\n";
    write_text(store.file_path("s1"), without_ids);
    std::vector<std::thread> writers;
    for (int i = 0; i < 32; ++i) {
        writers.emplace_back([this, i] {
            ASSERT_TRUE(store.append_all("s1", {user("u" + std::to_string(i)), assistant("a")}));
        });
    }
    std::thread rewriter([this] { EXPECT_EQ(store.backfill_record_ids("s1").value(), 20u); });
    for (auto& writer : writers) writer.join();
    rewriter.join();

    const auto records = store.load_stored_records("s1").value();
    EXPECT_EQ(records.size(), 84u);
    EXPECT_EQ(lines_of(read_text(store.file_path("s1"))).size(), 84u);
}

}  // namespace
}  // namespace session::testing
