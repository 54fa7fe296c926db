// End-to-end tests of the built binary: the command line and the stdio server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testkit/stdio_harness.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testkit::StdioHarness;

// Bounds every run, read, standard error drain and exit wait in this file.
constexpr auto kTimeout = 10s;

// Every test uses a fresh temporary home as HOME, so the session store and configuration start
// empty. Tests that check the lock path place the lock inside that home.
class Kestrune : public ::testing::Test {
protected:
    // KESTRUNE_LOG is given no value unless the caller's entries, appended after it, set one.
    StdioHarness start(const std::vector<std::string>& args,
                       const std::vector<testkit::EnvOverride>& env = {}) {
        std::vector<testkit::EnvOverride> overrides = {{"KESTRUNE_LOG", std::nullopt}};
        overrides.insert(overrides.end(), env.begin(), env.end());
        return testkit::start_kestrune(args, home.path(), overrides);
    }

    // Runs a one-shot command to its end.
    testkit::RunOutcome run(const std::vector<std::string>& args) {
        StdioHarness child = start(args);
        return testkit::run_to_end(child, kTimeout);
    }

    // A stdio server with its lock file in the temporary home.
    StdioHarness server(const std::vector<testkit::EnvOverride>& env = {}) {
        // The "locks" directory is never created by the tests, so starting the server must create
        // the lock file's parent directory.
        std::vector<testkit::EnvOverride> overrides = {{"KESTRUNE_LOCK_FILE", lock_path()}};
        overrides.insert(overrides.end(), env.begin(), env.end());
        return start({"stdio"}, overrides);
    }

    // The same path is used in expected error messages and in the file-size check after the server
    // exits.
    std::string lock_path() const { return (home.path() / "locks" / "k.lock").string(); }

    // The temporary directory used as the children's HOME.
    testkit::TempDir home;
};

// The start-up error line among the log lines on standard error.
std::string startup_error_line(const std::string& err) {
    // If the marker is missing, the whole standard error is returned, so a failed comparison shows
    // everything the child printed.
    const std::size_t start = err.find("KESTRUNE_STARTUP_ERROR ");
    return start == std::string::npos ? err : err.substr(start);
}

// Usage errors exit with 2 and print the help text to standard error, while asked-for help goes to
// standard output with status 0. A missing input file ends with status 1 and the operating
// system's error text. agent compact exits with 0 even though it fails, printing the error as a
// JSON object with a null id on standard output.
TEST_F(Kestrune, OneShotCommands) {
    const testkit::RunOutcome alone = run({});
    EXPECT_EQ(alone.status, 2);
    EXPECT_EQ(alone.out, "");
    EXPECT_TRUE(alone.err.starts_with("Kestrune CLI \u2014 AI agent runtime\n")) << alone.err;

    const testkit::RunOutcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Kestrune CLI")) << help.out;

    EXPECT_EQ(run({"--version"}).out, "kestrune 0.2.1\n");
    const testkit::RunOutcome help_session = run({"help", "session"});
    EXPECT_EQ(help_session.status, 0);
    EXPECT_TRUE(help_session.out.starts_with("Session management\n"));

    const testkit::RunOutcome version = run({"version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "0.2.1\n");
    EXPECT_EQ(run({"ping"}).out, "pong\n");

    const testkit::RunOutcome bad_count = run({"session", "list", "--page", "x"});
    EXPECT_EQ(bad_count.status, 2);
    EXPECT_TRUE(bad_count.err.starts_with("error: invalid value 'x' for '--page <PAGE>'"))
        << bad_count.err;

    // Never created, so reading it fails with "No such file or directory".
    const std::string missing = (home.path() / "none.json").string();
    const testkit::RunOutcome no_file = run({"config", "save", "--file", missing});
    EXPECT_EQ(no_file.status, 1);
    EXPECT_EQ(no_file.out, "");
    EXPECT_EQ(no_file.err,
              "error: cannot read file " + missing + ": No such file or directory (os error 2)\n");

    // The session family lists the (empty) store in the home directory.
    const testkit::RunOutcome sessions = run({"session", "list"});
    EXPECT_EQ(sessions.status, 0);
    EXPECT_EQ(sessions.out,
              "{\n  \"items\": [],\n  \"page\": 1,\n  \"per_page\": 20,\n  \"total\": 0\n}\n");
    const testkit::RunOutcome agent = run({"agent", "compact", "--session-id", "s"});
    EXPECT_EQ(agent.status, 0);
    EXPECT_EQ(agent.out,
              R"({"error":{"code":-2,"message":"no provider specified and no default provider configured"},"id":null})"
              "\n");
}

// Each command's standard output is redirected to /dev/full, where every write fails with "No
// space left on device". Both ordinary command output and help text must turn that failure into
// status 1 and one error line.
TEST_F(Kestrune, OneShotCommandsReportOutputThatCannotBeWritten) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"config", "load"}, std::vector<std::string>{"--help"}}) {
        // With sh -c, the first argument after the script becomes $0 and the rest become $@. exec
        // replaces the shell with the binary, so the reported status is the binary's own.
        std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >/dev/full", KESTRUNE_BINARY};
        shell.insert(shell.end(), args.begin(), args.end());
        // Built directly instead of through start(), because the program launched is the shell and
        // the environment is assembled by hand.
        StdioHarness child("/bin/sh", shell,
                           testkit::environment_with_home(home.path(), {{"KESTRUNE_LOG", std::nullopt}}));
        const testkit::RunOutcome outcome = testkit::run_to_end(child, kTimeout);
        EXPECT_EQ(outcome.status, 1) << args[0];
        EXPECT_EQ(outcome.err, "error: cannot write to standard output: No space left on device\n")
            << args[0];
    }
}

// A request without an id is answered with a null id. Answers are compared byte for byte, so the
// agent.chat error, which puts "error" before "id", fixes that key order too. A cancel without
// params names an empty id in its message.
TEST_F(Kestrune, StdioAnswersEveryReadableLine) {
    StdioHarness child = server();
    const std::vector<std::pair<std::string, std::string>> exchanges = {
        {R"({"id":"1","method":"ping"})", R"({"id":"1","result":"pong"})"},
        {R"({"method":"version"})", R"({"id":null,"result":"0.2.1"})"},
        {R"({"id":null,"method":"ping","params":null})", R"({"id":null,"result":"pong"})"},
        {R"({"id":"x","method":"no.such"})",
         R"({"id":"x","error":{"code":-1,"message":"unknown method: no.such"}})"},
        {R"({"id":"s","method":"session.list"})",
         R"({"id":"s","result":{"items":[],"page":1,"per_page":20,"total":0}})"},
        {R"({"id":"a","method":"agent.chat"})",
         R"({"error":{"code":-2,"message":"missing params"},"id":"a"})"},
        {R"({"id":"r","method":"request.cancel","params":{"target_id":"q"}})",
         R"({"id":"r","error":{"code":-2,"message":"no active request with id: q"}})"},
        {R"({"id":"r","method":"agent.cancel"})",
         R"({"id":"r","error":{"code":-2,"message":"no active agent with id: "}})"},
        {R"({"id":"t","method":"tool.respond"})",
         R"({"id":"t","error":{"code":-2,"message":"missing params"}})"},
        {R"({"id":"t","method":"tool.respond","params":{"request_id":"toolrpc-1"}})",
         R"({"id":"t","error":{"code":-2,"message":"invalid tool.respond params"}})"},
        {R"({"id":"t","method":"tool.update","params":{"request_id":"toolrpc-1","result":{"content":[]}}})",
         R"({"id":"t","error":{"code":-2,"message":"unknown tool RPC request: toolrpc-1"}})"},
        {R"({"id":"t","method":"tool.update","params":[1]})",
         R"({"id":"t","error":{"code":-2,"message":"invalid tool.update params"}})"},
    };
    // Strictly one request and one answer at a time, so answers are matched by order.
    for (const auto& [request, response] : exchanges) {
        ASSERT_TRUE(child.write_line(request));
        EXPECT_EQ(child.read_line(kTimeout), response) << request;
    }
    // Unreadable lines are answered with a null id and the server goes on.
    for (const std::string line :
         {"garbage", R"({"id":7,"method":"ping"})", R"({"id":"a","id":"b","method":"ping"})",
          "{\"id\":\"\xff\",\"method\":\"ping\"}"}) {
        ASSERT_TRUE(child.write_line(line));
        const auto answer = child.read_line(kTimeout);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(
            answer->starts_with(R"({"id":null,"error":{"code":-2,"message":"invalid JSON: )"))
            << *answer;
    }
    // Blank lines get no answer; a last line without "\n" does.
    ASSERT_TRUE(
        child.write_raw("\n   \n\t\r\n"
                        R"({"id":"last","method":"ping"})"));
    // Closed before reading, because the unterminated last line can only be seen at end of input.
    child.close_stdin();
    EXPECT_EQ(child.read_line(kTimeout), R"({"id":"last","result":"pong"})");
    // After the one answer the server closes standard output, so there are no answers for the
    // blank lines.
    EXPECT_EQ(child.read_line(kTimeout), std::nullopt);
    EXPECT_EQ(child.wait_exit(kTimeout), 0);
}

// 200 requests are written in one burst and input is closed at once. Reading until end of output
// must yield all 200 answers, so every answer has to be written before the process exits.
TEST_F(Kestrune, StdioWritesEveryAnswerBeforeItEnds) {
    StdioHarness child = server();
    std::string burst;
    for (int i = 0; i < 200; ++i)
        burst += R"({"id":")" + std::to_string(i) +
                 R"(","method":"ping"})"
                 "\n";
    ASSERT_TRUE(child.write_raw(burst));
    child.close_stdin();
    int answers = 0;
    while (child.read_line(kTimeout)) ++answers;
    EXPECT_EQ(answers, 200);
    EXPECT_EQ(child.wait_exit(kTimeout), 0);
}

// Without KESTRUNE_LOG the server still logs start-up, end of input and the in-flight count, but
// not each request. At debug level each request is logged, yet the value sent as api_key must not
// appear in the log.
TEST_F(Kestrune, StdioLogsToStandardError) {
    {
        StdioHarness quiet = server();
        ASSERT_TRUE(quiet.write_line(R"({"id":"1","method":"ping"})"));
        quiet.close_stdin();
        EXPECT_EQ(quiet.wait_exit(kTimeout), 0);
        // Read after the exit, so the log is complete.
        const std::string log = quiet.read_stderr_all(kTimeout);
        EXPECT_NE(log.find("stdio starting"), std::string::npos) << log;
        EXPECT_NE(log.find("stdin EOF \u2014 shutting down"), std::string::npos) << log;
        // The ping's task has ended, but tasks count until the next line collects them.
        EXPECT_NE(log.find("waiting for 1 in-flight tasks to complete"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("request received"), std::string::npos) << log;
    }
    // This server is not given the default log setting, so KESTRUNE_LOG is set to debug.
    StdioHarness verbose = server({{"KESTRUNE_LOG", "debug"}});
    ASSERT_TRUE(
        verbose.write_line(R"({"id":"1","method":"ping","params":{"api_key":"secret-key"}})"));
    verbose.close_stdin();
    EXPECT_EQ(verbose.read_line(kTimeout), R"({"id":"1","result":"pong"})");
    EXPECT_EQ(verbose.wait_exit(kTimeout), 0);
    const std::string log = verbose.read_stderr_all(kTimeout);
    EXPECT_NE(log.find("request received"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-key"), std::string::npos) << log;
}

// The first server's answer shows it has started and holds the lock. A second server then exits on
// its own with status 41 and one JSON start-up error line. Once the first server has exited, a
// third one starts normally. The lock file is left empty.
TEST_F(Kestrune, StdioTakesTheSingleInstanceLock) {
    StdioHarness first = server();
    ASSERT_TRUE(first.write_line(R"({"id":"1","method":"ping"})"));
    ASSERT_TRUE(first.read_line(kTimeout));  // the lock is held from here on

    StdioHarness second = server();
    // Its standard input is never closed: the conflict alone must make it exit.
    EXPECT_EQ(second.wait_exit(kTimeout), 41);
    EXPECT_EQ(
        startup_error_line(second.read_stderr_all(kTimeout)),
        R"(KESTRUNE_STARTUP_ERROR {"details":{"lock_path":")" + lock_path() +
            R"("},"kind":"lock_conflict","message":"another kestrune stdio instance is already running"})"
            "\n");

    first.close_stdin();
    EXPECT_EQ(first.wait_exit(kTimeout), 0);
    // Closed at once, so no task ever runs and no "waiting for" line may be logged.
    StdioHarness third = server();
    third.close_stdin();
    EXPECT_EQ(third.wait_exit(kTimeout), 0);
    EXPECT_EQ(third.read_stderr_all(kTimeout).find("waiting for"), std::string::npos);
    // Size 0: nothing is ever written into the lock file.
    EXPECT_EQ(std::filesystem::file_size(lock_path()), 0u);
}

// A directory as the lock path ends start-up with status 42 and the operating system's error text
// in the message.
TEST_F(Kestrune, StdioStopsWhenTheLockFileCannotBeCreated) {
    const std::string directory = (home.path() / "a-directory").string();
    std::filesystem::create_directory(directory);
    StdioHarness child = start({"stdio"}, {{"KESTRUNE_LOCK_FILE", directory}});
    EXPECT_EQ(child.wait_exit(kTimeout), 42);
    EXPECT_EQ(startup_error_line(child.read_stderr_all(kTimeout)),
              R"(KESTRUNE_STARTUP_ERROR {"details":{"lock_path":")" + directory +
                  R"("},"kind":"lock_file_create_failed","message":"cannot create lock file )" +
                  directory +
                  R"x(: Is a directory (os error 21)"})x"
                  "\n");
}

// With a symlink as the lock path, start-up stops with status 42. The file the link points to must
// keep its content "keep", so it was neither truncated nor written.
TEST_F(Kestrune, StdioDoesNotFollowALinkAsTheLockFile) {
    const std::filesystem::path target = home.path() / "target";
    std::ofstream(target) << "keep";
    const std::filesystem::path link = home.path() / "link.lock";
    std::filesystem::create_symlink(target, link);
    StdioHarness child = start({"stdio"}, {{"KESTRUNE_LOCK_FILE", link.string()}});
    EXPECT_EQ(child.wait_exit(kTimeout), 42);
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

// A FIFO without a reader and a socket file both fail to open with "No such device or address". A
// FIFO with an open reader, and /dev/null, do open but are refused as not regular files.
TEST_F(Kestrune, StdioStopsWhenTheLockFileIsNotARegularFile) {
    const std::string fifo = (home.path() / "fifo.lock").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket_path = (home.path() / "socket.lock").string();
    // Binding the socket below creates the socket file at socket_path.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied, and address{} zeroed the buffer, so the path
    // stays null-terminated.
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string path;
        // Decides whether a read end is opened before the server starts.
        bool read_end_open;  // a FIFO with a reader opens; one without does not
        std::string error;
    };
    const std::vector<Case> cases = {
        {fifo, false, "No such device or address (os error 6)"},
        {fifo, true, "not a regular file"},
        {socket_path, false, "No such device or address (os error 6)"},
        {"/dev/null", false, "not a regular file"},
    };
    for (const Case& c : cases) {
        // A FIFO's read end is opened with O_NONBLOCK so that this open does not wait for a
        // writer.
        const int reader = c.read_end_open ? ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        StdioHarness child = start({"stdio"}, {{"KESTRUNE_LOCK_FILE", c.path}});
        EXPECT_EQ(child.wait_exit(kTimeout), 42) << c.path;
        EXPECT_EQ(startup_error_line(child.read_stderr_all(kTimeout)),
                  R"(KESTRUNE_STARTUP_ERROR {"details":{"lock_path":")" + c.path +
                      R"("},"kind":"lock_file_create_failed","message":"cannot create lock file )" +
                      c.path + ": " + c.error + "\"}\n")
            << c.path;
        // Closed only after the server has exited, so the read end stays open throughout its
        // start-up.
        if (reader >= 0) ::close(reader);
    }
    ::close(listening);
}

TEST_F(Kestrune, WithoutAHomeOnlyAPrivateDirectoryOfTheUserStandsIn) {
    // The test skips itself unless this user id has no entry in the password database.
    constexpr uid_t kHomelessUser = 54321;  // no entry in the password database
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv") ||
        ::getpwuid(kHomelessUser) != nullptr) {
        GTEST_SKIP() << "needs root, setpriv and a user id without a home";
    }
    // World-writable with the sticky bit, so the unprivileged user can create its private
    // directory inside the temporary home.
    ASSERT_EQ(::chmod(home.path().c_str(), 01777), 0);
    // TMPDIR points at the temporary home, so the fallback directory is expected directly inside
    // it, named with the user id.
    const std::string private_dir = (home.path() / "kestrune-54321").string();
    // Runs kestrune as the user, with HOME unset and the temporary directory in `home`.
    const auto run_homeless = [&](const std::vector<std::string>& args) {
        // setpriv switches the real and effective user and group ids and drops all supplementary
        // groups before running the binary.
        std::vector<std::string> command = {"--reuid=54321", "--regid=54321", "--clear-groups",
                                            KESTRUNE_BINARY};
        command.insert(command.end(), args.begin(), args.end());
        StdioHarness child(
            "/usr/bin/setpriv", command,
            testkit::environment_with_home(home.path(), {{"HOME", std::nullopt},
                                                         {"TMPDIR", home.path().string()},
                                                         {"KESTRUNE_LOCK_FILE", std::nullopt},
                                                         {"KESTRUNE_LOG", std::nullopt}}));
        // The first run creates the private fallback directory; the next block deletes it and
        // rebuilds it as someone else's.
        return testkit::run_to_end(child, kTimeout);
    };
    const testkit::RunOutcome own = run_homeless({"config", "path"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.out, private_dir + "/.kestrune/config.toml\n");

    // Made first by another user, with a configuration of theirs in it.
    std::filesystem::remove_all(private_dir);
    // mkdir's mode is reduced by the umask, so chmod afterwards makes sure the directory really is
    // 0777.
    ASSERT_EQ(::mkdir(private_dir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(private_dir.c_str(), 0777), 0);
    std::filesystem::create_directory(private_dir + "/.kestrune");
    std::ofstream(private_dir + "/.kestrune/config.toml") << "[defaults]\nprovider = \"theirs\"\n";
    // Handing the directory to another user id makes it fail the private-directory check even
    // though it exists and contains a configuration.
    ASSERT_EQ(::chown(private_dir.c_str(), 65534, 65534), 0);
    const std::string refusal = "no home directory, and refusing " + private_dir +
                                ": not a private directory of the current user";
    // Configuration, sessions and the stdio lock all refuse the directory with the same reason.
    const testkit::RunOutcome config = run_homeless({"config", "get-default"});
    EXPECT_EQ(config.status, 1);
    EXPECT_EQ(config.out, "");
    EXPECT_EQ(config.err, "error: IO error: " + refusal + "\n");
    const testkit::RunOutcome sessions = run_homeless({"session", "list"});
    EXPECT_EQ(sessions.status, 1);
    EXPECT_EQ(sessions.err, "error: IO error: " + refusal + "\n");
    const testkit::RunOutcome server = run_homeless({"stdio"});
    EXPECT_EQ(server.status, 42);
    // The lock path in the message is the bare file name, because no directory could be settled
    // on.
    EXPECT_EQ(
        startup_error_line(server.err),
        R"(KESTRUNE_STARTUP_ERROR {"details":{"lock_path":"kestrune.lock"},"kind":"lock_file_create_failed","message":"cannot create lock file kestrune.lock: )" +
            refusal + "\"}\n");
    // The refusal must happen before anything is created inside the other user's directory.
    EXPECT_FALSE(std::filesystem::exists(private_dir + "/.kestrune/kestrune.lock"));
}

// With KESTRUNE_LOCK_FILE left unset, the lock goes into the home's ".kestrune" directory. The
// 07777 mask keeps the setuid, setgid and sticky bits, so any extra bit also fails the check.
TEST_F(Kestrune, StdioLockDefaultsToTheHomeDirectory) {
    StdioHarness child = start({"stdio"}, {{"KESTRUNE_LOCK_FILE", std::nullopt}});
    child.close_stdin();
    EXPECT_EQ(child.wait_exit(kTimeout), 0);
    // Private to the user: another user who could open the file could hold the lock.
    struct stat info {};
    ASSERT_EQ(::stat((home.path() / ".kestrune").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((home.path() / ".kestrune" / "kestrune.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

}  // namespace
