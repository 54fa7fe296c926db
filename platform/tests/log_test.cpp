/*
 * Tests the log filter read from the KESTRUNE_LOG text and the logging that writes to standard
 * error. A table of cases passes each environment text through LogFilter::from_environment and
 * checks enabled for one level and target, while parse is expected to refuse a whole text when any
 * one directive is bad. CapturedStandardStreams points descriptors 1 and 2 at files so the tests
 * can read back what was written, and without_time removes the leading timestamp so lines compare
 * exactly. The logging tests call start_logging before events can appear and stop_logging before
 * the descriptors are restored.
 */
#include "platform/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/temp_dir.h"

namespace platform {
namespace {

// One row of the table: the environment text, the level and target of an event, and whether the
// filter is expected to let that event through.
struct FilterCase {
    const char* environment;  // nullptr: unset
    LogLevel level;
    const char* target;
    bool written;
};

TEST(LogFilter, DirectivesFromTheEnvironment) {
    // The rows expect the longest matching prefix to win whatever the order: with
    // "ai=trace,ai::sse=warn", "ai::sse::frame" gets warn and "ai::retry" gets trace. A text that
    // holds one bad directive, as "debug,ai=loud", keeps none of its good ones, so the debug
    // default is not applied.
    const FilterCase cases[] = {
        // unset, empty or unreadable: info
        {nullptr, LogLevel::info, "cli_core::stdio", true},
        {nullptr, LogLevel::debug, "cli_core::stdio", false},
        {"", LogLevel::debug, "cli_core", false},
        {"verbose", LogLevel::info, "cli_core", true},
        {"verbose", LogLevel::debug, "cli_core", false},
        {"ai=loud", LogLevel::debug, "ai", false},
        {"=debug", LogLevel::debug, "ai", false},
        {"ai=", LogLevel::debug, "ai", false},
        {"a b=debug", LogLevel::debug, "a b", false},
        {"ai[request]=debug", LogLevel::debug, "ai", false},
        {"debug,ai=loud", LogLevel::debug, "cli_core", false},
        {"\xff", LogLevel::info, "ai", true},
        // a bare level sets the default, in any letter case or as a digit
        {"debug", LogLevel::debug, "cli_core::stdio", true},
        {"debug", LogLevel::trace, "cli_core::stdio", false},
        {"WARN", LogLevel::info, "ai", false},
        {"WARN", LogLevel::warn, "ai", true},
        {"off", LogLevel::error, "ai", false},
        {"3", LogLevel::info, "ai", true},
        {"3", LogLevel::debug, "ai", false},
        {"5", LogLevel::trace, "ai", true},
        {"0", LogLevel::error, "ai", false},
        // target directives match by prefix, the longest prefix decides
        {"cli_core=debug", LogLevel::debug, "cli_core::stdio", true},
        {"cli_core=debug", LogLevel::debug, "ai", false},
        {"cli_core=debug", LogLevel::info, "ai", true},
        {"cli_core=debug,error", LogLevel::info, "ai", false},
        {"cli_core=debug,error", LogLevel::error, "ai", true},
        {"error,cli_core=debug", LogLevel::debug, "cli_core", true},
        {"ai=trace,ai::sse=warn", LogLevel::debug, "ai::sse::frame", false},
        {"ai=trace,ai::sse=warn", LogLevel::debug, "ai::retry", true},
        {"ai::sse=warn,ai=trace", LogLevel::debug, "ai::sse", false},
        {"cli_core=off,debug", LogLevel::error, "cli_core::stdio", false},
        {"cli_core=off,debug", LogLevel::debug, "session", true},
        {"ai=debug,ai=error", LogLevel::warn, "ai", false},  // the later one wins
        // a bare target admits everything for it
        {"cli_core", LogLevel::trace, "cli_core::stdio", true},
        {"cli_core", LogLevel::debug, "ai", false},
        // white space and empty directives are tolerated
        {" debug , ai = warn ,", LogLevel::debug, "cli_core", true},
        {" debug , ai = warn ,", LogLevel::info, "ai", false},
    };
    for (const FilterCase& c : cases) {
        // The row's values are attached to any failure, so a failing row can be told apart from
        // the others; the level is cast to int so that its number is printed.
        SCOPED_TRACE(testing::Message()
                     << "KESTRUNE_LOG=" << (c.environment ? c.environment : "(unset)") << " level "
                     << static_cast<int>(c.level) << " target " << c.target);
        // Each row builds its own filter, so no row depends on an earlier one.
        EXPECT_EQ(LogFilter::from_environment(c.environment).enabled(c.level, c.target), c.written);
    }
}

// Where from_environment falls back on a bad text, parse gives no value at all. Given
// "ai=debug,warn", most_verbose reports debug, the most detailed level of any directive, while a
// target that matches no directive, as "session", gets the default warn.
TEST(LogFilter, ParseRefusesAnyBadDirective) {
    EXPECT_FALSE(LogFilter::parse("debug,ai=loud").has_value());
    EXPECT_FALSE(LogFilter::parse("ai[span]").has_value());
    ASSERT_TRUE(LogFilter::parse("ai=debug,warn").has_value());
    EXPECT_EQ(LogFilter::parse("ai=debug,warn")->most_verbose(), LogLevel::debug);
    EXPECT_EQ(LogFilter::parse("ai=debug,warn")->level_for("session"), LogLevel::warn);
}

// Points descriptors 1 and 2 at files while it lives.
class CapturedStandardStreams {
  public:
    // Standard output is redirected first, then standard error; each keeps a duplicate of its
    // original descriptor for restore.
    explicit CapturedStandardStreams(const std::filesystem::path& directory)
        : out_path_(directory / "stdout"), err_path_(directory / "stderr") {
        redirect(STDOUT_FILENO, out_path_, saved_out_);
        redirect(STDERR_FILENO, err_path_, saved_err_);
    }
    // Restoring in the destructor brings the descriptors back even when an ASSERT leaves the test
    // early.
    ~CapturedStandardStreams() { restore(); }

    // Restores the descriptors; returns what was written to them.
    std::pair<std::string, std::string> restore() {
        // saved_out_ is non-negative only until the first restore, so a later call, such as the
        // destructor's after an explicit one, skips the dup2 calls and only reads the files again.
        if (saved_out_ >= 0) {
            // Text still buffered in stdout would otherwise go to the real standard output once
            // the descriptor is pointed back.
            std::fflush(stdout);
            ::dup2(saved_out_, STDOUT_FILENO);
            ::dup2(saved_err_, STDERR_FILENO);
            ::close(saved_out_);
            ::close(saved_err_);
            saved_out_ = saved_err_ = -1;
        }
        // The files stay in the temporary directory, so they can be read after every restore call.
        return {read(out_path_), read(err_path_)};
    }

  private:
    // Flushing every C stream first sends text buffered earlier to the old target rather than into
    // the file. dup keeps the original, and dup2 makes fd refer to the file; closing file
    // afterwards leaves fd as its only reference.
    static void redirect(int fd, const std::filesystem::path& path, int& saved) {
        std::fflush(nullptr);
        saved = ::dup(fd);
        int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, fd);
        ::close(file);
    }
    // Reads the whole file through its stream buffer in one step.
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Paths of the files that take descriptors 1 and 2.
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    // The saved duplicates; -1 means not redirected or already restored.
    int saved_out_ = -1;
    int saved_err_ = -1;
};

// Splits on line feeds and drops them; a final line feed adds no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A log line without its time; "" when the line does not start with one.
std::string without_time(const std::string& line) {
    // Matches a UTC time in ISO 8601 form with six fractional digits and a trailing space, only at
    // the start of the line.
    static const std::regex kTime(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )");
    std::smatch match;
    // Lines from write_stderr_line carry no time and give "", which never equals an expected log
    // line.
    if (!std::regex_search(line, match, kTime)) return "";
    // The suffix still starts with the level padded to five characters, as in " INFO".
    return match.suffix();
}

// Events before start_logging and after stop_logging produce nothing, the library's own spdlog
// calls follow the same default level, and "cli_core::noisy=off" drops even an error event.
TEST(Logging, WritesEventsToStandardErrorOnlyWhileStarted) {
    testkit::TempDir directory;
    CapturedStandardStreams captured(directory.path());
    // Silencing first keeps the library's error call before start from reaching the captured
    // stream.
    silence_default_logger();
    log_event(LogLevel::error, "cli_core::stdio", "before start");
    spdlog::error("library call before start");

    // The text is valid, so the dereferenced value is present.
    start_logging(*LogFilter::parse("info,cli_core::noisy=off"));
    log_event(LogLevel::info, "cli_core::stdio", "stdio starting",
              {{"runtime", "kestrune"}, {"version", "0.2.1"}});
    log_event(LogLevel::debug, "cli_core::stdio", "request received", {{"method", "ping"}});
    log_event(LogLevel::error, "cli_core::noisy", "filtered out");
    log_event(LogLevel::warn, "ai", "two\nlines\x1b", {{"id", "a \"b\\"}, {"empty", ""}});
    spdlog::info("library call");
    spdlog::debug("library call below the default level");
    // A raw line is written as is, with no time, so it is compared whole below.
    write_stderr_line("[kestrune-ai:llm-retry] mode=test");
    stop_logging();
    log_event(LogLevel::error, "cli_core::stdio", "after stop");
    spdlog::error("library call after stop");

    auto [out, err] = captured.restore();
    EXPECT_EQ(out, "");
    std::vector<std::string> lines = lines_of(err);
    // Four lines survive: the info event, the warning, the library's info call and the raw line;
    // on failure the whole capture is printed.
    ASSERT_EQ(lines.size(), 4u) << err;
    // The expected line shows no target, and fields follow as key=value with plain values
    // unquoted.
    EXPECT_EQ(without_time(lines[0]), " INFO stdio starting runtime=kestrune version=0.2.1");
    EXPECT_EQ(without_time(lines[1]), R"( WARN two\nlines\u{1b} id="a \"b\\" empty="")");
    EXPECT_EQ(without_time(lines[2]), " INFO library call");
    EXPECT_EQ(lines[3], "[kestrune-ai:llm-retry] mode=test");
}

// Eight threads each write 100 lines of 3000 copies of their own letter, alternating raw lines and
// logged events; any captured line that mixes letters or has the wrong length would show that two
// writes were interleaved.
TEST(Logging, ConcurrentLinesNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 100;
    constexpr std::size_t kWidth = 3000;
    testkit::TempDir directory;
    CapturedStandardStreams captured(directory.path());
    // A default filter must admit info for the target "test", or the line count below fails.
    start_logging(LogFilter());
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            // 'a' + t gives each thread its own letter, from 'a' to 'h'.
            std::string text(kWidth, static_cast<char>('a' + t));
            for (int i = 0; i < kLinesEach; ++i) {
                if (i % 2 == 0) {
                    write_stderr_line(text);
                } else {
                    log_event(LogLevel::info, "test", text);
                }
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    stop_logging();

    std::vector<std::string> lines = lines_of(captured.restore().second);
    // 8 threads × 100 lines = 800 lines.
    ASSERT_EQ(lines.size(), std::size_t{kThreads * kLinesEach});
    for (const std::string& line : lines) {
        // A raw line is exactly kWidth long; a logged one is the time, then " INFO " (six
        // characters, removed by substr(6)), then the text.
        std::string text = line.size() == kWidth ? line : without_time(line).substr(6);
        ASSERT_EQ(text.size(), kWidth) << line.substr(0, 80);
        // Every character must equal the first, so the line came from a single thread.
        EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos) << line.substr(0, 80);
    }
}

}  // namespace
}  // namespace platform
