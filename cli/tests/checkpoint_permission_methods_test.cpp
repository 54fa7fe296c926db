// The backup.* and permission.* methods of the stdio server, end to end.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/stdio_harness.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testkit::StdioHarness;

// Bounds every read and exit wait in this file, so a server that hangs fails the test instead of
// blocking it.
constexpr auto kTimeout = 10s;

using Exchange = std::pair<std::string, std::string>;

// Each test gets its own temporary home, so backup checkpoints, the lock file and permission state
// never carry over between tests.
class Methods : public ::testing::Test {
protected:
    // KESTRUNE_LOG is given no value and the lock file is placed in the temporary home. Caller
    // entries are appended after these two defaults, and BackupWithoutHomeDirectory passes HOME
    // this way.
    StdioHarness server(const std::vector<testkit::EnvOverride>& env = {}) {
        std::vector<testkit::EnvOverride> overrides = {
            {"KESTRUNE_LOG", std::nullopt},
            {"KESTRUNE_LOCK_FILE", (home.path() / "k.lock").string()}};
        overrides.insert(overrides.end(), env.begin(), env.end());
        return testkit::start_kestrune({"stdio"}, home.path(), overrides);
    }

    // Sends each request and expects its exact answer (one request at a time).
    static void exchange(StdioHarness& child, const std::vector<Exchange>& exchanges) {
        // An ASSERT inside a helper returns only from the helper, so a failed write skips the
        // remaining exchanges. A wrong answer is only an EXPECT and the loop goes on. Answers are
        // matched to requests purely by order and compared byte for byte, so key order and spacing
        // in the expected JSON matter.
        for (const auto& [request, response] : exchanges) {
            ASSERT_TRUE(child.write_line(request));
            EXPECT_EQ(child.read_line(kTimeout), response) << request;
        }
    }

    // Also passed as the home directory of every child, so checkpoints are written under it.
    testkit::TempDir home;
};

// The method name is matched case-sensitively (request 9 gets code -1). A numeric turn_id counts
// as missing rather than mistyped. A turn id containing "/" is refused with -2. Rolling back t1
// still reports "not found" right after t1's begin-turn succeeded. Requests 6 and 7 use the same
// workspace with and without a trailing slash.
TEST_F(Methods, BackupMethods) {
    StdioHarness child = server();
    // The test never creates this directory, so begin-turn is expected to succeed for a workspace
    // that does not exist on disk.
    const std::string ws = (home.path() / "ws").string();
    exchange(child, {
        {R"({"id":"1","method":"backup.list-turns"})", R"({"id":"1","result":{"turns":[]}})"},
        {R"({"id":"2","method":"backup.list-turns","params":{"workspace":")" + ws + R"("}})",
         R"({"id":"2","result":{"turns":[]}})"},
        {R"({"id":"3","method":"backup.begin-turn"})",
         R"({"id":"3","error":{"code":-2,"message":"missing params"}})"},
        {R"({"id":"4","method":"backup.begin-turn","params":{"turn_id":1,"workspace":"/w"}})",
         R"({"id":"4","error":{"code":-2,"message":"missing params.turn_id"}})"},
        {R"({"id":"5","method":"backup.rollback","params":{"turn_id":"1"}})",
         R"({"id":"5","error":{"code":-2,"message":"missing params.workspace"}})"},
        {R"({"id":"6","method":"backup.begin-turn","params":{"turn_id":"t1","workspace":")" + ws + R"("}})",
         R"({"id":"6","result":{"ok":true}})"},
        {R"({"id":"7","method":"backup.begin-turn","params":{"turn_id":"t2","workspace":")" + ws + R"(/"}})",
         R"({"id":"7","result":{"ok":true}})"},
        {R"({"id":"8","method":"backup.rollback","params":{"turn_id":"t1","workspace":")" + ws + R"("}})",
         R"({"id":"8","error":{"code":-3,"message":"rollback failed: turn t1 not found"}})"},
        {R"({"id":"9","method":"backup.Begin-turn"})",
         R"({"id":"9","error":{"code":-1,"message":"unknown backup method: backup.Begin-turn"}})"},
        {R"({"id":"10","method":"backup.begin-turn","params":{"turn_id":"../x","workspace":"/w"}})",
         R"({"id":"10","error":{"code":-2,"message":"invalid turn id: it must not contain \"/\" or NUL"}})"},
    });
    // One session for "ws" and "ws/": one directory under the workspace's hash.
    const auto checkpoints = home.path() / ".kestrune" / "checkpoints";
    // Counts every entry one level below each workspace-hash directory, across all workspaces.
    // directory_iterator throws if the checkpoints tree is missing, so the test also requires that
    // the earlier requests created it.
    std::size_t sessions = 0;
    for (const auto& workspace : std::filesystem::directory_iterator(checkpoints)) {
        // The entry itself is unused; only the count matters.
        for ([[maybe_unused]] const auto& session : std::filesystem::directory_iterator(workspace))
            ++sessions;
    }
    // Two entries in total, so "ws" and "ws/" must fall under one workspace hash and not add a
    // second entry each.
    EXPECT_EQ(sessions, 2u) << "one for " << ws << " and one for /w";
}

// The failed begin-turn leaves nothing behind: the rollback that follows finds no active session
// instead of failing during setup again.
TEST_F(Methods, BackupWithoutHomeDirectory) {
    StdioHarness child = server({{"HOME", std::nullopt}});
    exchange(child, {
        {R"({"id":"1","method":"backup.begin-turn","params":{"turn_id":"1","workspace":"/w"}})",
         R"({"id":"1","error":{"code":-3,"message":"failed to initialize backup manager"}})"},
        {R"({"id":"2","method":"backup.rollback","params":{"turn_id":"1","workspace":"/w"}})",
         R"({"id":"2","error":{"code":-3,"message":"no backup session active"}})"},
    });
}

// A resolve or hold for an unknown request id is answered with false, not with an error.
// Positional params must have exactly three elements, and a null third element is accepted. Yolo
// mode is kept per session across requests of the same process: request 9 sees what request 8 set.
TEST_F(Methods, PermissionMethods) {
    StdioHarness child = server();
    // Order matters: request 9 reads state written by request 8, and request 11 differs from
    // request 10 only by adding the pattern.
    exchange(child, {
        {R"({"id":"1","method":"permission.respond"})",
         R"({"id":"1","error":{"code":-2,"message":"missing params"}})"},
        {R"({"id":"2","method":"permission.respond","params":{"request_id":"perm-x","decision":"approve"}})",
         R"({"id":"2","result":{"resolved":false}})"},
        {R"({"id":"3","method":"permission.respond","params":["perm-x","allow",null]})",
         R"({"id":"3","result":{"resolved":false}})"},
        {R"({"id":"4","method":"permission.respond","params":["perm-x","allow"]})",
         R"({"id":"4","error":{"code":-2,"message":"invalid permission response: invalid length 2, expected struct PermissionResponseData with 3 elements"}})"},
        {R"({"id":"5","method":"permission.set_hold","params":{"request_id":"perm-x","held":true}})",
         R"({"id":"5","result":{"updated":false}})"},
        {R"({"id":"6","method":"permission.set_hold","params":{"request_id":"perm-x"}})",
         R"({"id":"6","error":{"code":-2,"message":"invalid permission hold params: missing field `held`"}})"},
        {R"({"id":"7","method":"permission.get_yolo_mode","params":{"session_id":"s1"}})",
         R"({"id":"7","result":{"enabled":false}})"},
        {R"({"id":"8","method":"permission.set_yolo_mode","params":{"session_id":"s1","enabled":true}})",
         R"({"id":"8","result":{"enabled":true}})"},
        {R"({"id":"9","method":"permission.get_yolo_mode","params":{"session_id":"s1"}})",
         R"({"id":"9","result":{"enabled":true}})"},
        {R"({"id":"10","method":"permission.grant_session","params":{"session_id":"s1","subject":"read"}})",
         R"({"id":"10","error":{"code":-2,"message":"invalid params: missing field `pattern`"}})"},
        {R"({"id":"11","method":"permission.grant_session","params":{"session_id":"s1","subject":"read","pattern":"*"}})",
         R"({"id":"11","result":{"granted":true}})"},
        {R"({"id":"12","method":"permission.set_yolo_mode","params":{"session_id":"s1","enabled":"yes"}})",
         R"({"id":"12","error":{"code":-2,"message":"invalid params: invalid type: string \"yes\", expected a boolean"}})"},
    });
}

}  // namespace
