// A session store on a temporary directory, with small builders for messages, files
// and tombstones.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ai/types.h"
#include "session/session_store.h"
#include "testkit/temp_dir.h"

namespace session::testing {

inline ai::Message user(std::string text) { return ai::UserMessage{std::move(text)}; }

inline ai::Message assistant(std::string text) {
    // One text block with EndTurn and the last member left empty.
    return ai::AssistantMessage{{ai::TextBlock{std::move(text)}}, ai::StopReason::EndTurn, std::nullopt};
}

// Binary mode returns CRLF and raw bytes unchanged.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Missing parent directories are created first. The stream is a temporary, so the file is flushed
// and closed when the statement ends.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    // Keeps only the permission bits, so a file created as 0600 compares equal to 0600u.
    return status.st_mode & 0777;
}

// The id of a process that has ended and been reaped.
inline pid_t gone_pid() {
    // The child exits at once. waitpid reaps it, so the returned id names no live process, though
    // the system may reuse it later.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    EXPECT_GT(child, 0);
    EXPECT_EQ(waitpid(child, nullptr, 0), child);
    return child;
}

// Sets the time `path` (a link itself, not its target) was last written to `age` ago.
inline void make_written_ago(const std::filesystem::path& path, std::chrono::seconds age) {
    // The time is rounded down to whole seconds.
    const auto when = std::chrono::system_clock::now() - age;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each \n but keeps any \r, and a last line without a newline is still included.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class StoreTest : public ::testing::Test {
protected:
    // Sessions and images live in sibling directories under one temp dir. As
    // PathsAndDefaultsTouchNothing checks, the sessions directory does not exist until the store
    // writes.
    StoreTest() : store(temp.path() / "sessions", ImageStore(temp.path() / "images")) {}

    std::filesystem::path sessions() const { return temp.path() / "sessions"; }

    // A tombstone file naming `ids` in the given state.
    void write_tombstone(const std::string& tombstone_id, const std::vector<std::string>& ids,
                         std::string_view state = "pending", std::string_view extra = "") {
        std::string list;
        // Joins ids as quoted JSON strings separated by commas, with no escaping.
        for (const std::string& id : ids) list += (list.empty() ? "\"" : ",\"") + id + "\"";
        // schema_version 1, requested_at 1 and retry_count 0 are fixed. extra is spliced in before
        // the closing brace, so it must begin with a comma.
        write_text(sessions() / ".delete-tombstones" / (tombstone_id + ".json"),
                   "{\"schema_version\":1,\"tombstone_id\":\"" + tombstone_id +
                       "\",\"session_ids\":[" + list + "],\"state\":\"" + std::string(state) +
                       "\",\"requested_at\":1,\"retry_count\":0" + std::string(extra) + "}");
    }

    // temp is declared before store so it is constructed first, because the store's constructor
    // reads temp.path().
    testkit::TempDir temp;
    SessionStore store;
};

}  // namespace session::testing
