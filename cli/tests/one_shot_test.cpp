/*
 * Tests one-shot mode from command line to exit status. parse_command_line turns arguments into a
 * command, and build_request turns that into a method with optional params, reading --file
 * contents as JSON. print_response writes a response to the given streams, and with_output_checked
 * turns failed writes into one error line and a failure status. dispatch and dispatch_streaming
 * call the handlers of a MethodTable and print their answers, including when a handler throws. The
 * fixture writes --file inputs into a temporary directory.
 */
#include "cli/one_shot.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <thread>

#include "testkit/temp_dir.h"

namespace cli {
namespace {

class OneShot : public ::testing::Test {
protected:
    // Writes in binary mode so the bytes land exactly as given, which matters for the non-UTF-8
    // case, and returns the path.
    std::string file(const std::string& name, const std::string& contents) {
        const std::filesystem::path path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    // The request of a command line, as the line the host would have sent.
    std::string request_of(std::vector<std::string> args) {
        // Both kinds of failure become text, so each case compares a single string.
        const auto cli = parse_command_line(args);
        if (!cli) return "parse failed: " + cli.error().text;
        const auto request = build_request(*cli);
        if (!request) return request.error();
        // nlohmann's default object keeps keys sorted, so the expected strings list keys
        // alphabetically. No id is included.
        nlohmann::json line = {{"method", request->method}};
        if (request->params) line["params"] = *request->params;
        return line.dump();
    }

    testkit::TempDir dir;
};

TEST_F(OneShot, BuildsOneRequestPerCommand) {
    // Whitespace around the JSON is accepted.
    const std::string message = file("m.json", R"( {"role":"user","content":"hi"} )");
    // append-all passes a single object through as it is, without wrapping it in an array.
    const std::string messages = file("ms.json", R"({"role":"user","content":"single"})");
    const std::string array = file("a.json", "[1,2]");
    // Numeric options such as --per-page become JSON numbers, positional ids become session_id or
    // id, and dashed options become underscored keys. version and ping carry no params, while
    // every other command here carries at least an empty object.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"version"}, R"({"method":"version"})"},
        {{"ping"}, R"({"method":"ping"})"},
        {{"config", "load"}, R"({"method":"config.load","params":{}})"},
        {{"config", "path", "--config-path", "rel/c.toml"},
         R"({"method":"config.path","params":{"config_path":"rel/c.toml"}})"},
        {{"config", "set-default"}, R"({"method":"config.set-default","params":{}})"},
        {{"config", "save", "--file", array},
         R"({"method":"config.save","params":{"config":[1,2]}})"},
        {{"config", "add-provider", "--file", array},
         R"({"method":"config.add-provider","params":{"provider":[1,2]}})"},
        {{"config", "edit-provider", "p", "--base-url", "u"},
         R"({"method":"config.edit-provider","params":{"base_url":"u","id":"p"}})"},
        {{"skills", "discover", "--project-dir", "d"},
         R"({"method":"skills.discover","params":{"project_dir":"d"}})"},
        {{"session", "list"}, R"({"method":"session.list","params":{}})"},
        {{"session", "list", "--per-page", "3", "--sessions-dir", "/s"},
         R"({"method":"session.list","params":{"per_page":3,"sessions_dir":"/s"}})"},
        {{"session", "load", "s1", "--offset", "0"},
         R"({"method":"session.load","params":{"offset":0,"session_id":"s1"}})"},
        {{"session", "delete", "s1"},
         R"({"method":"session.delete","params":{"session_id":"s1"}})"},
        {{"session", "save-compaction", "s1", "--summary", "sum", "--covered-message-count", "4"},
         R"({"method":"session.save-compaction","params":{"covered_message_count":4,"session_id":"s1","summary":"sum"}})"},
        {{"session", "append", "s1", "--file", message},
         R"({"method":"session.append","params":{"message":{"content":"hi","role":"user"},"session_id":"s1"}})"},
        {{"session", "append-all", "s1", "--file", messages},
         R"({"method":"session.append-all","params":{"messages":{"content":"single","role":"user"},"session_id":"s1"}})"},
        {{"session", "edit-message", "s1", "--index", "2", "--file", message},
         R"({"method":"session.edit-message","params":{"index":2,"message":{"content":"hi","role":"user"},"session_id":"s1"}})"},
        {{"session", "delete-message", "s1", "--index", "2"},
         R"({"method":"session.delete-message","params":{"index":2,"session_id":"s1"}})"},
        {{"session", "fork", "s1", "--from-index", "3"},
         R"({"method":"session.fork","params":{"from_index":3,"session_id":"s1"}})"},
        {{"agent", "compact", "--session-id", "s1", "--context-window", "1000"},
         R"({"method":"agent.compact","params":{"context_window":1000,"session_id":"s1"}})"},
        {{"agent", "chat", "--message", "hi", "--config-path", "c"},
         R"({"method":"agent.chat","params":{"config_path":"c","message":"hi"}})"},
    };
    for (const auto& [args, expected] : cases) {
        EXPECT_EQ(request_of(args), expected) << testing::PrintToString(args);
    }
}

TEST_F(OneShot, UnreadableFilesFailBeforeAnyRequest) {
    const std::string missing = (dir.path() / "missing.json").string();
    // The message includes the operating system's error text and code.
    EXPECT_EQ(request_of({"config", "save", "--file", missing}),
              "error: cannot read file " + missing + ": No such file or directory (os error 2)");
    const std::string brace = file("brace.json", "{");
    // Only the prefix is checked, so the parser's own detail may vary.
    EXPECT_TRUE(request_of({"config", "save", "--file", brace})
                    .starts_with("error: invalid JSON in " + brace + ": "));
    // Text after the JSON value is rejected.
    const std::string trailing = file("trailing.json", "{} x");
    EXPECT_TRUE(
        request_of({"config", "save", "--file", trailing}).starts_with("error: invalid JSON in "));
    // A lone high byte is refused while the file is read, as invalid UTF-8, before any JSON
    // parsing.
    const std::string latin1 = file("latin1.json", "\"caf\xe9\"");
    EXPECT_EQ(request_of({"config", "save", "--file", latin1}),
              "error: cannot read file " + latin1 + ": stream did not contain valid UTF-8");
    // A directory fails at the read step. rfind with position 0 is a prefix test.
    EXPECT_EQ(request_of({"config", "save", "--file", dir.path().string()})
                  .rfind("error: cannot read file ", 0),
              0u);
}

TEST_F(OneShot, AFifoIsReadToItsEnd) {
    const std::filesystem::path fifo = dir.path() / "config.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
    // thread. The stream closes at the end of the statement, which gives the reader end-of-file.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << R"({"a":1})"; });
    const std::string request = request_of({"config", "save", "--file", fifo.string()});
    writer.join();
    EXPECT_EQ(request, R"({"method":"config.save","params":{"config":{"a":1}}})");
}

// Prints a response into two memory streams and returns {status, stdout, stderr}.
std::tuple<int, std::string, std::string> printed(const cli_core::Response& response) {
    char* out_text = nullptr;
    char* err_text = nullptr;
    std::size_t out_size = 0;
    std::size_t err_size = 0;
    // open_memstream buffers grow as needed, and the pointer and size become valid after fclose.
    std::FILE* out = open_memstream(&out_text, &out_size);
    std::FILE* err = open_memstream(&err_text, &err_size);
    const int status = print_response(response, out, err);
    std::fclose(out);
    std::fclose(err);
    // The text is copied into strings before the buffers are freed.
    std::tuple<int, std::string, std::string> result{status, out_text, err_text};
    std::free(out_text);
    std::free(err_text);
    return result;
}

TEST(PrintResponse, PrintsStringsPlainAndEverythingElsePretty) {
    using cli_core::Response;
    using Printed = std::tuple<int, std::string, std::string>;
    // Strings are printed raw with a newline added. Other JSON is pretty-printed with two-space
    // indents and sorted keys. A response with neither result nor error prints nothing and returns
    // 0, and an error goes to err with an "error: " prefix and status 1.
    EXPECT_EQ(printed(Response::ok(std::nullopt, "two\nlines")), (Printed{0, "two\nlines\n", ""}));
    EXPECT_EQ(printed(Response::ok(std::nullopt, nlohmann::json::object())),
              (Printed{0, "{}\n", ""}));
    EXPECT_EQ(printed(Response::ok(std::nullopt, nullptr)), (Printed{0, "null\n", ""}));
    EXPECT_EQ(printed(Response::ok(std::nullopt, 5)), (Printed{0, "5\n", ""}));
    EXPECT_EQ(printed(Response::ok(std::nullopt, nlohmann::json{{"b", 1}, {"a", {true}}})),
              (Printed{0, "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}\n", ""}));
    EXPECT_EQ(printed(Response{std::nullopt, std::nullopt, std::nullopt}), (Printed{0, "", ""}));
    EXPECT_EQ(printed(Response::err(std::nullopt, -3, "store failed")),
              (Printed{1, "", "error: store failed\n"}));
}

TEST(WithOutputChecked, AFailedWriteOrFlushFailsWithOneLine) {
    struct Case {
        std::size_t bytes;  // written before the flush: within and beyond the buffer
        int status;         // what the command itself returned
    };
    // 1 << 20 bytes overruns the stdio buffer, so the write itself fails, while 10 bytes fails
    // only at the flush. A command that already failed still yields exactly one line.
    for (const Case c : {Case{10, kSuccess}, Case{1 << 20, kSuccess}, Case{10, kFailure}}) {
        // /dev/full accepts the open but fails every write with ENOSPC.
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        char* err_text = nullptr;
        std::size_t err_size = 0;
        std::FILE* err = open_memstream(&err_text, &err_size);
        const int status = with_output_checked(full, err, [&] {
            fmt::print(full, "{}", std::string(c.bytes, 'x'));
            return c.status;
        });
        std::fclose(full);
        std::fclose(err);
        // Even a command that returned kSuccess ends with kFailure once its output could not be
        // written.
        EXPECT_EQ(status, kFailure) << c.bytes;
        EXPECT_EQ(std::string(err_text),
                  "error: cannot write to standard output: No space left on device\n")
            << c.bytes;
        std::free(err_text);
    }
    char* out_text = nullptr;
    std::size_t out_size = 0;
    std::FILE* out = open_memstream(&out_text, &out_size);
    // When every write succeeds, the command's own status, here 3, is passed through unchanged.
    EXPECT_EQ(with_output_checked(out, stderr, [&] { return std::fputs("ok\n", out) >= 0 ? 3 : 0; }),
              3);
    std::fclose(out);
    EXPECT_EQ(std::string(out_text), "ok\n");
    std::free(out_text);
}

// A one-shot run's exit status, standard output and standard error.
template <class Run>
std::tuple<int, std::string, std::string> captured(Run&& run) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = run();
    // Flushes before collecting, so output still buffered in stdio is captured too.
    std::fflush(stdout);
    std::fflush(stderr);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {status, std::move(out), ::testing::internal::GetCapturedStderr()};
}

TEST(Dispatch, AHandlerThatThrowsIsAnsweredWithOneErrorLine) {
    using Printed = std::tuple<int, std::string, std::string>;
    cli_core::handler::MethodTable table;
    // A handler for the Config family that throws a standard exception.
    table.set_family(
        cli_core::handler::MethodFamily::Config,
        [](cli_core::Request, cli_core::handler::HandlerContext) -> cli_core::Response {
            throw std::bad_alloc();
        });
    // The agent compact handler sends one event line and then throws a value that is not a
    // standard exception.
    table.set_agent_compact([](cli_core::Request request, cli_core::handler::AgentContext context) {
        context.output.send(cli_core::event_line(request.id, "started", std::nullopt));
        throw 42;
    });
    const auto plain = captured([&] {
        return dispatch(table,
                        cli_core::Request{std::nullopt, "config.load", nlohmann::json::object()});
    });
    // A standard exception is reported as an internal error with its what() text, here
    // "std::bad_alloc".
    EXPECT_EQ(plain, (Printed{kFailure, "", "error: internal error: std::bad_alloc\n"}));
    // The lines produced before the failure are still printed.
    const auto streaming = captured([&] {
        return dispatch_streaming(
            table, cli_core::Request{std::nullopt, "agent.compact", nlohmann::json::object()});
    });
    // A non-standard exception becomes "unknown exception". The event line sent before the throw
    // is still printed to stdout as compact JSON with a null id.
    EXPECT_EQ(streaming, (Printed{kFailure, "{\"event\":\"started\",\"id\":null}\n",
                                  "error: internal error: unknown exception\n"}));
}

}  // namespace
}  // namespace cli
