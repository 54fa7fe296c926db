#include "cli-core/stdio_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/cancellation_token.h"
#include "platform/write_all.h"

namespace cli_core {
namespace {

// Runs a server over pipes with a table of test handlers. Requests to "images.*",
// "ocr.*", "session.*", "tool.*" and "agent.chat" wait until their token fires or the
// test opens the gate, unless their params name something to throw: "bad_alloc" a
// std::bad_alloc, anything else a value that is no exception. "agent.start" throws
// std::runtime_error.
class ServerOverPipes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(input_), 0);
        ASSERT_EQ(::pipe(output_), 0);
        for (const auto family : {handler::MethodFamily::Images, handler::MethodFamily::Ocr,
                                  handler::MethodFamily::Session, handler::MethodFamily::Tool}) {
            table_.set_family(family, [this](Request request, handler::HandlerContext context) {
                throw_if_asked(request);
                const bool cancelled = wait(context.cancel);
                if (cancelled)
                    return Response::err(std::move(request.id), kHandlingFailed, "cancelled");
                return Response::ok(std::move(request.id), "done");
            });
        }
        table_.set_agent_chat([this](Request request, handler::AgentContext context) {
            if (request.method == "agent.start") throw std::runtime_error("agent broke");
            const bool cancelled = wait(context.cancel);
            context.output.send(
                event_line(request.id, "done", nlohmann::json(cancelled ? "cancelled" : "done")));
        });
        // Ignores the gate: only the server's shutdown stops it.
        table_.set_agent_compact([](Request request, handler::AgentContext context) {
            context.output.send(event_line(request.id, "started", std::nullopt));
            context.cancel.wait();
        });
        server_ = std::thread([this] {
            const StdioOptions options{"kestrune", "KESTRUNE_LOCK_FILE", "kestrune.lock", false,
                                       false,      RuntimeProfile::Local};
            serve_stdio(options, table_, input_[0], output_[1]);
            ::close(output_[1]);
        });
    }

    void TearDown() override {
        close_input();
        gate_.cancel();
        server_.join();
        ::close(input_[0]);
        ::close(output_[0]);
    }

    static void throw_if_asked(const Request& request) {
        if (!request.params || !request.params->contains("throw")) return;
        if ((*request.params)["throw"] == "bad_alloc") throw std::bad_alloc();
        throw 42;
    }

    // True when the token fired, false when the gate opened first.
    bool wait(const std::optional<platform::CancellationToken>& token) {
        const platform::CancellationToken either = gate_.child();
        platform::CancelRegistration forward;
        if (token) forward = token->on_cancel([either] { either.cancel(); });
        either.wait();
        return token && token->is_cancelled();
    }

    void send(const std::string& line) {
        const std::string bytes = line + "\n";
        ASSERT_EQ(::write(input_[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    void close_input() {
        if (input_[1] >= 0) ::close(std::exchange(input_[1], -1));
    }

    // The next output line, or "" after the timeout or at the end of output.
    std::string next_line(int timeout_ms = 5000) {
        while (true) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd fd{output_[0], POLLIN, 0};
            if (::poll(&fd, 1, timeout_ms) <= 0) return "";
            char chunk[4096];
            const ssize_t count = ::read(output_[0], chunk, sizeof chunk);
            if (count <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // The next `count` lines, by their "id" (lines of running requests leave in any order).
    std::map<std::string, std::string> next_lines(int count) {
        std::map<std::string, std::string> lines;
        for (int i = 0; i < count; ++i) {
            const std::string line = next_line();
            const nlohmann::json value = nlohmann::json::parse(line);
            lines[value["id"].is_null() ? "null" : value["id"].get<std::string>()] = line;
        }
        return lines;
    }

    handler::MethodTable table_;
    platform::CancellationToken gate_;
    int input_[2] = {-1, -1};
    int output_[2] = {-1, -1};
    std::string buffer_;
    std::thread server_;
};

TEST_F(ServerOverPipes, CancelsRunningPlainAndAgentRequests) {
    send(R"({"id":"a","method":"images.save"})");
    send(R"({"id":"g","method":"agent.chat"})");
    send(R"({"id":"c1","method":"request.cancel","params":{"target_id":"a"}})");
    EXPECT_EQ(next_lines(2),
              (std::map<std::string, std::string>{
                  {"c1", R"({"id":"c1","result":"cancelled"})"},
                  {"a", R"({"id":"a","error":{"code":-3,"message":"cancelled"}})"}}));
    send(R"({"id":"c2","method":"agent.cancel","params":{"target_id":"g"}})");
    EXPECT_EQ(next_lines(2), (std::map<std::string, std::string>{
                                 {"c2", R"({"id":"c2","result":"cancelled"})"},
                                 {"g", R"({"data":"cancelled","event":"done","id":"g"})"}}));
    // Both finished tasks removed their entries.
    send(R"({"id":"c3","method":"request.cancel","params":{"target_id":"a"}})");
    EXPECT_EQ(next_line(),
              R"({"id":"c3","error":{"code":-2,"message":"no active request with id: a"}})");
    // An agent task removes its entry just after its last line, so a cancel may
    // still catch it for a moment; soon after it must find nothing.
    std::string answer;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        send(R"({"id":"c4","method":"agent.cancel","params":{"target_id":"g"}})");
        answer = next_line();
        if (answer != R"({"id":"c4","result":"cancelled"})") break;
    }
    EXPECT_EQ(answer, R"({"id":"c4","error":{"code":-2,"message":"no active agent with id: g"}})");
}

TEST_F(ServerOverPipes, AHandlerThatThrowsGetsItsErrorAnswer) {
    send(R"({"id":"t","method":"tool.execute","params":{"throw":"bad_alloc"}})");
    send(R"({"id":"s","method":"session.load","params":{"throw":"42"}})");
    send(R"({"id":"g","method":"agent.start"})");
    EXPECT_EQ(
        next_lines(3),
        (std::map<std::string, std::string>{
            {"t", R"({"id":"t","error":{"code":-3,"message":"internal error: std::bad_alloc"}})"},
            {"s",
             R"({"id":"s","error":{"code":-3,"message":"internal error: unknown exception"}})"},
            {"g", R"({"error":{"code":-3,"message":"internal error: agent broke"},"id":"g"})"}}));
    // The failed cancellable request left the cancellation table.
    send(R"({"id":"c","method":"request.cancel","params":{"target_id":"t"}})");
    EXPECT_EQ(next_line(),
              R"({"id":"c","error":{"code":-2,"message":"no active request with id: t"}})");
    // The server goes on serving.
    send(R"({"id":"p","method":"ping"})");
    EXPECT_EQ(next_line(), R"({"id":"p","result":"pong"})");
}

TEST_F(ServerOverPipes, CancelWithoutTargetLooksForTheEmptyId) {
    send(R"({"method":"agent.chat"})");          // no id: never registered
    send(R"({"id":"","method":"agent.chat"})");  // empty id: not registered for agents
    send(R"({"id":"c","method":"agent.cancel"})");
    EXPECT_EQ(next_line(),
              R"({"id":"c","error":{"code":-2,"message":"no active agent with id: "}})");
    send(R"({"id":"","method":"images.save"})");  // empty id: registered for plain requests
    send(R"({"id":"d","method":"request.cancel","params":{"target_id":5}})");
    EXPECT_EQ(next_lines(2), (std::map<std::string, std::string>{
                                 {"d", R"({"id":"d","result":"cancelled"})"},
                                 {"", R"({"id":"","error":{"code":-3,"message":"cancelled"}})"}}));
}

TEST_F(ServerOverPipes, ASecondRequestWithTheSameIdTakesOverItsEntry) {
    send(R"({"id":"d","method":"images.save"})");
    send(R"({"id":"d","method":"images.delete-conversation"})");
    send(R"({"id":"c1","method":"request.cancel","params":{"target_id":"d"}})");
    // The second request finished and removed the entry; the first one still runs.
    EXPECT_EQ(next_lines(2),
              (std::map<std::string, std::string>{
                  {"c1", R"({"id":"c1","result":"cancelled"})"},
                  {"d", R"({"id":"d","error":{"code":-3,"message":"cancelled"}})"}}));
    send(R"({"id":"c2","method":"request.cancel","params":{"target_id":"d"}})");
    EXPECT_EQ(next_line(),
              R"({"id":"c2","error":{"code":-2,"message":"no active request with id: d"}})");
    gate_.cancel();
    EXPECT_EQ(next_line(), R"({"id":"d","result":"done"})");
}

TEST_F(ServerOverPipes, NonCancellableRequestsCannotBeCancelled) {
    send(R"({"id":"s","method":"images.list"})");
    send(R"({"id":"c","method":"request.cancel","params":{"target_id":"s"}})");
    EXPECT_EQ(next_line(),
              R"({"id":"c","error":{"code":-2,"message":"no active request with id: s"}})");
    gate_.cancel();
    EXPECT_EQ(next_line(), R"({"id":"s","result":"done"})");
}

TEST_F(ServerOverPipes, RequestCancelReachesOnlyCancellableMethods) {
    for (const std::string method : {"ocr.recognize", "images.delete-conversation",
                                     "tool.execute", "session.append", "session.edit-message"}) {
        SCOPED_TRACE(method);
        send(fmt::format(R"({{"id":"r","method":"{}"}})", method));
        send(R"({"id":"c","method":"request.cancel","params":{"target_id":"r"}})");
        EXPECT_EQ(next_lines(2),
                  (std::map<std::string, std::string>{
                      {"c", R"({"id":"c","result":"cancelled"})"},
                      {"r", R"({"id":"r","error":{"code":-3,"message":"cancelled"}})"}}));
    }
    const std::vector<std::string> running = {"ocr.status", "session.load", "tool.list",
                                              "images.save2"};
    for (const std::string& method : running) {
        SCOPED_TRACE(method);
        send(fmt::format(R"({{"id":"{}","method":"{}"}})", method, method));
        send(fmt::format(R"({{"id":"c","method":"request.cancel","params":{{"target_id":"{}"}}}})",
                         method));
        EXPECT_EQ(next_line(),
                  R"({"id":"c","error":{"code":-2,"message":"no active request with id: )" +
                      method + R"("}})");
    }
    gate_.cancel();
    std::map<std::string, std::string> finished;
    for (const std::string& method : running)
        finished[method] = fmt::format(R"({{"id":"{}","result":"done"}})", method);
    EXPECT_EQ(next_lines(static_cast<int>(running.size())), finished);
}

TEST_F(ServerOverPipes, OnlyAgentDotMethodsTakeTheAgentRoute) {
    send(R"({"id":"a","method":"agent"})");
    EXPECT_EQ(next_line(), R"({"id":"a","error":{"code":-1,"message":"unknown method: agent"}})");
    send(R"({"id":"f","method":"agent.foo"})");
    EXPECT_EQ(next_line(),
              R"({"error":{"code":-1,"message":"unknown agent method: agent.foo"},"id":"f"})");
}

TEST_F(ServerOverPipes, EndOfInputWaitsForRunningRequests) {
    send(R"({"id":"a","method":"images.list"})");
    send(R"({"id":"p","method":"ping"})");
    EXPECT_EQ(next_line(), R"({"id":"p","result":"pong"})");
    close_input();
    gate_.cancel();
    EXPECT_EQ(next_line(), R"({"id":"a","result":"done"})");
    EXPECT_EQ(next_line(), "");  // the server ended and closed its output
}

TEST_F(ServerOverPipes, EndOfInputStopsRequestsStillRunningAfterFiveSeconds) {
    send(R"({"id":"k","method":"agent.compact"})");
    EXPECT_EQ(next_line(), R"({"event":"started","id":"k"})");
    const auto closed = std::chrono::steady_clock::now();
    close_input();
    EXPECT_EQ(next_line(10000), "");  // the server ended and closed its output
    EXPECT_GE(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
}

// A server whose host writes `count` requests, closes its input and then reads the
// output at its own pace (or never).
class HostThatReadsSlowly : public ::testing::Test {
protected:
    static constexpr int kRequests = 3000;  // about 240 KB of answers: more than a pipe holds

    // Starts the server with `stall_limit`, over an output pipe of `pipe_bytes` when
    // given, and sends `requests` requests, each answered inline, so every answer is
    // queued at once.
    void start(int requests, std::chrono::milliseconds stall_limit,
               std::optional<int> pipe_bytes = std::nullopt) {
        ASSERT_EQ(::pipe(input_), 0);
        ASSERT_EQ(::pipe(output_), 0);
        if (pipe_bytes) {
            ASSERT_EQ(::fcntl(output_[1], F_SETPIPE_SZ, *pipe_bytes), *pipe_bytes);
        }
        server_ = std::thread([this, stall_limit] {
            StdioOptions options{"kestrune", "KESTRUNE_LOCK_FILE", "kestrune.lock", false,
                                 false,      RuntimeProfile::Local};
            options.output_stall_limit = stall_limit;
            serve_stdio(options, table_, input_[0], output_[1]);
            ::close(output_[1]);
            finished_.cancel();
        });
        for (int i = 0; i < requests; ++i) {
            const std::string line = fmt::format(
                R"({{"id":"{}","method":"request.cancel","params":{{"target_id":"x"}}}})", i);
            ASSERT_TRUE(platform::write_all(input_[1], line + "\n").has_value());
        }
        ::close(input_[1]);
    }

    void TearDown() override {
        if (!server_.joinable()) return;
        read_all(std::chrono::milliseconds(0));  // lets a server that still writes end
        server_.join();
        ::close(input_[0]);
        ::close(output_[0]);
    }

    // Reads to the end of the output, at most `chunk_bytes` at a time and pausing `pause`
    // between reads; the text read.
    std::string read_all(std::chrono::milliseconds pause, std::size_t chunk_bytes = 4096) {
        std::string text;
        char chunk[4096];
        ssize_t count;
        while ((count = ::read(output_[0], chunk, std::min(chunk_bytes, sizeof chunk))) > 0) {
            text.append(chunk, static_cast<std::size_t>(count));
            std::this_thread::sleep_for(pause);
        }
        return text;
    }

    static int lines_in(const std::string& text) {
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    handler::MethodTable table_;
    int input_[2] = {-1, -1};
    int output_[2] = {-1, -1};
    std::thread server_;
    platform::CancellationToken finished_;
};

TEST_F(HostThatReadsSlowly, AHostThatNeverReadsDoesNotKeepTheServerRunning) {
    start(kRequests, std::chrono::milliseconds(300));
    EXPECT_TRUE(finished_.wait_for(std::chrono::seconds(20)))
        << "the writer gives up 300 ms after its last progress";
    EXPECT_LT(lines_in(read_all(std::chrono::milliseconds(0))), kRequests);
}

TEST_F(HostThatReadsSlowly, AHostThatReadsSlowlyGetsEveryLine) {
    start(kRequests, std::chrono::milliseconds(300));
    // A pause per 4 KB read, shorter than the stall limit: 60 reads take about 0.6 s.
    EXPECT_EQ(lines_in(read_all(std::chrono::milliseconds(10))), kRequests);
    EXPECT_TRUE(finished_.wait_for(std::chrono::seconds(5)));
}

TEST_F(HostThatReadsSlowly, AHostReadingFewerBytesThanAPagePerStallLimitGetsEveryLineWhole) {
    // About 4.3 KB of answers through a one-page pipe, read at 500 bytes/s: the page the
    // writer waits on frees only after some 8 s, far beyond the stall limit, while the host
    // takes bytes every 100 ms.
    constexpr int kFew = 60;
    start(kFew, std::chrono::milliseconds(1000), 4096);
    const std::string text = read_all(std::chrono::milliseconds(100), 50);
    ASSERT_TRUE(text.ends_with('\n'));
    std::set<std::string> ids;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const auto line = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
        ASSERT_TRUE(line.is_object()) << text.substr(at, end - at);
        ids.insert(line["id"].get<std::string>());
        at = end + 1;
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kFew));
    EXPECT_EQ(lines_in(text), kFew);
}

}  // namespace
}  // namespace cli_core
