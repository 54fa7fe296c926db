// run_process through tool.execute over the stdio server of the built binary: runs end
// when they should, their output stays bounded and readable, and no process of their
// group is left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/json_reader.h"
#include "platform/unicode.h"
#include "testkit/files.h"
#include "testkit/stdio_harness.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Only a bound on a hang: the 2 GB flood alone takes some 40 s under the sanitizers,
// and longer on a loaded machine.
constexpr auto kTimeout = 180s;
// Far below what keeping a flood whole would take, far above what shaping it needs
// (sanitizer builds keep freed memory for a while).
constexpr long kBoundedGrowthKib = 512 * 1024;
// Generous: the group ends at once, but a loaded machine may take its time to reap it.
constexpr auto kGroupEndLimit = std::chrono::seconds(30);

class RunProcessOverStdio : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(ws);
        send({{"id", "yolo"}, {"method", "permission.set_yolo_mode"},
              {"params", {{"session_id", "s"}, {"enabled", true}}}});
        ASSERT_EQ(response("yolo")["result"], json({{"enabled", true}}));
    }

    void send(const json& request) { ASSERT_TRUE(child->write_line(request.dump())); }

    // Sends a terminal command (which writes its process group id to `pgid_file`) to
    // run_process.
    void run(const std::string& id, const std::string& command, json extra = json::object()) {
        json params = {{"mode", "terminal"}, {"command", command}};
        params.update(extra);
        send({{"id", id},
              {"method", "tool.execute"},
              {"params",
               {{"name", "run_process"}, {"cwd", ws.string()}, {"workspace", ws.string()},
                {"session_id", "s"}, {"params", params}}}});
    }

    // The response of `id`; events and other lines are passed over, a consent request
    // is allowed.
    json response(const std::string& id) {
        while (const auto line = child->read_line(kTimeout)) {
            const json parsed = platform::parse_json(*line).value_or(json());
            if (parsed.value("event", json()) == "permission_request") {
                send({{"id", "allow"}, {"method", "permission.respond"},
                      {"params", {{"request_id", parsed["id"]}, {"decision", "allow"}}}});
            } else if (parsed.value("id", json()) == id && !parsed.contains("event")) {
                return parsed;
            }
        }
        return nullptr;
    }

    static std::string text_of(const json& response) {
        return response["result"]["content"][0]["text"].get<std::string>();
    }

    // The server's memory in KiB: resident now, or at its peak.
    long memory_kib(std::string_view field) const {
        std::ifstream status("/proc/" + std::to_string(child->pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with(field)) return std::stol(line.substr(field.size()));
        }
        ADD_FAILURE() << field << " not found";
        return 0;
    }

    // Whether the run's process group is gone, waiting up to `limit` for its last
    // processes to be reaped.
    bool group_gone_within(std::chrono::milliseconds limit) const {
        const pid_t group = std::stoi(testkit::read_text_file(pgid_file));
        const auto give_up = Clock::now() + limit;
        while (::killpg(group, 0) == 0) {
            if (Clock::now() > give_up) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Waits until the run has written its process group id.
    void wait_started() const {
        const auto give_up = Clock::now() + kTimeout;
        while (!fs::exists(pgid_file) || testkit::read_text_file(pgid_file).empty()) {
            ASSERT_LT(Clock::now(), give_up) << "the run did not start";
            std::this_thread::sleep_for(10ms);
        }
    }

    testkit::TempDir home;
    testkit::TempDir dir;
    const fs::path ws = dir.path() / "ws";
    const fs::path pgid_file = ws / "pgid";
    testkit::StdioHarness server = testkit::start_kestrune(
        {"stdio"}, home.path(),
        {{"KESTRUNE_LOG", std::nullopt}, {"KESTRUNE_LOCK_FILE", (home.path() / "k.lock").string()}});
    testkit::StdioHarness* const child = &server;
};

TEST_F(RunProcessOverStdio, EndsWhenItShouldAndLeavesNoProcessOfItsGroup) {
    struct Case {
        std::string_view name;
        std::string command;
        json extra;
        std::chrono::seconds within;
        std::string_view text;  // empty: not checked
    };
    const Case cases[] = {
        {"a background child cannot hold the call", "echo $$ > pgid; sleep 100 &", {{"timeout", 1}},
         10s, ""},
        {"a group ignoring TERM ends after the time-out",
         "trap '' TERM; echo $$ > pgid; sleep 1000", {{"timeout", 1}}, 4s + 1s,
         "Command timed out after 1s"},
        {"a closed pipe ends a producer at once", "echo $$ > pgid; yes | head -1", json::object(),
         10s, "y\n"},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pgid_file);
        const auto started = Clock::now();
        run(std::to_string(++id), c.command, c.extra);
        const json answer = response(std::to_string(id));
        EXPECT_LT(Clock::now() - started, c.within);
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        if (!c.text.empty()) {
            EXPECT_EQ(text_of(answer), c.text);
        }
        EXPECT_TRUE(group_gone_within(kGroupEndLimit));
    }
}

TEST_F(RunProcessOverStdio, CancelledFloodStaysBounded) {
    const long before = memory_kib("VmRSS:");
    run("yes", "echo $$ > pgid; exec yes");
    wait_started();
    std::this_thread::sleep_for(10s);  // the flood itself is the behaviour under test
    send({{"id", "c"}, {"method", "request.cancel"}, {"params", {{"target_id", "yes"}}}});
    const json answer = response("yes");
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(text_of(answer), "Command cancelled");
    EXPECT_LT(memory_kib("VmHWM:") - before, kBoundedGrowthKib);
    EXPECT_TRUE(group_gone_within(kGroupEndLimit));
}

TEST_F(RunProcessOverStdio, FloodAndRandomBytesComeBackShortAndReadable) {
    const long before = memory_kib("VmRSS:");
    run("zero", "echo $$ > pgid; head -c 2000000000 /dev/zero");
    const json zero = response("zero");
    ASSERT_TRUE(zero.contains("result")) << zero.dump();
    EXPECT_LE(text_of(zero).size(), 30000u + 64u);
    EXPECT_LT(memory_kib("VmHWM:") - before, kBoundedGrowthKib);
    EXPECT_TRUE(group_gone_within(kGroupEndLimit));

    fs::remove(pgid_file);
    run("random", "echo $$ > pgid; head -c 300000 /dev/urandom");
    const json random = response("random");
    ASSERT_TRUE(random.contains("result")) << random.dump();
    EXPECT_TRUE(platform::is_valid_utf8(text_of(random)));
    EXPECT_LE(text_of(random).size(), 30000u + 64u);
    EXPECT_TRUE(group_gone_within(kGroupEndLimit));
}

}  // namespace
