// The checkpoint session of each workspace: keys compared as paths, one session per
// workspace even under concurrent first calls, and failed creations tried again.
#include "cli-core/checkpoint_sessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace cli_core {
namespace {

using tools::backup::BackupError;
using tools::backup::BackupManager;

// Keys drop a trailing slash, doubled slashes and inner or trailing . pieces, but .. is not
// resolved, a leading ./ is kept, and relative and absolute paths stay distinct.
TEST(CheckpointSessions, WorkspaceKeysComparePieceByPiece) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool same;
    };
    for (const Case& c : {Case{"/work/ws", "/work/ws/", true}, Case{"/work/ws", "/work//./ws", true},
                          Case{"/work/ws", "/work/x/../ws", false}, Case{"/work/ws", "work/ws", false},
                          Case{"./ws", "ws", false}, Case{"ws/.", "ws", true}}) {
        EXPECT_EQ(workspace_key(c.a) == workspace_key(c.b), c.same) << c.a << " vs " << c.b;
    }
}

// Sixteen threads ask at once using two spellings of the same workspace; the factory must run once
// and every thread must get the same pointer.
TEST(CheckpointSessions, ConcurrentFirstCallsCreateOneSession) {
    std::atomic<int> created = 0;
    CheckpointSessions sessions([&](std::string_view) {
        ++created;
        return std::make_shared<BackupManager>("/nowhere");
    });
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<BackupManager>> found(16);
    for (std::size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&, i] { found[i] = sessions.ensure(i % 2 ? "/w/ws" : "/w/ws/"); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(created, 1);
    for (const auto& session : found) EXPECT_EQ(session, found.front());
    // find matches the same keys, so a third spelling finds the session, while a workspace with no
    // session gives null.
    EXPECT_EQ(sessions.find("/w/./ws"), found.front());
    EXPECT_EQ(sessions.find("/w/other"), nullptr);
}

// The factory fails on its first attempt. ensure then returns null and keeps nothing, so find also
// gives null and the next ensure calls the factory again, for two attempts in all.
TEST(CheckpointSessions, FailedCreationIsTriedAgain) {
    int attempts = 0;
    CheckpointSessions sessions(
        [&](std::string_view) -> std::expected<std::shared_ptr<BackupManager>, BackupError> {
            if (++attempts == 1)
                return std::unexpected(BackupError{tools::backup::BackupErrorKind::not_found,
                                                   "cannot resolve home directory"});
            return std::make_shared<BackupManager>("/nowhere");
        });
    EXPECT_EQ(sessions.ensure("/w"), nullptr);
    EXPECT_EQ(sessions.find("/w"), nullptr);
    EXPECT_NE(sessions.ensure("/w"), nullptr);
    EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace cli_core
