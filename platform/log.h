// Structured log events on standard error, and raw diagnostic lines beside them.
//
// Only the stdio server starts logging; until start_logging() (and after
// stop_logging()) log_event() does nothing. Standard output never receives a log
// line: the process-wide default logger of the logging library is replaced by
// one on standard error when logging starts and by a silent one at process
// set-up (platform/process_setup.h), so a stray call into the library cannot
// reach standard output either.
//
// Every line, log event or raw diagnostic, is written to standard error whole
// under one process-wide lock, so lines of different threads never interleave.
//
// Thread safety: every function may be called from any thread at any time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Severity of an event, most severe first. As a filter level, a level admits
// itself and everything more severe; `off` admits nothing (never an event's level).
enum class LogLevel : std::uint8_t { off, error, warn, info, debug, trace };

// Which events are written, from a filter text of comma-separated directives:
//   "debug"                 every target at debug (a bare level sets the default)
//   "cli_core=debug,warn"   debug for targets starting with "cli_core", warn elsewhere
//   "cli_core"              a bare target: everything (trace) for that target
// Levels are trace, debug, info, warn, error, off in any letter case, or 0 (off)
// to 5 (trace). The longest target that prefixes an event's target decides; the
// default (info unless a bare level says otherwise) covers the rest.
class LogFilter {
  public:
    // Info for every target.
    LogFilter() = default;

    // Nothing when any directive does not parse.
    static std::optional<LogFilter> parse(std::string_view text);

    // The filter for an environment variable's value: info when it is unset
    // (nullptr), empty, not UTF-8, or does not parse.
    static LogFilter from_environment(const char* value);

    // The level of the directive that decides for `target`.
    [[nodiscard]] LogLevel level_for(std::string_view target) const;

    [[nodiscard]] bool enabled(LogLevel level, std::string_view target) const;

    // The most verbose level any directive admits.
    [[nodiscard]] LogLevel most_verbose() const;

  private:
    LogLevel default_level_ = LogLevel::info;
    // Target prefixes with their levels, longest prefix first.
    std::vector<std::pair<std::string, LogLevel>> targets_;
};

// One named value of an event, written as `name=value`; a value that is empty or
// holds white space, '"', '=' or control characters is written quoted and escaped.
struct LogField {
    std::string_view name;
    std::string_view value;
};

// Starts logging to standard error with the filter from KESTRUNE_LOG.
void start_logging();

// Starts (or restarts) logging to standard error with `filter`.
void start_logging(const LogFilter& filter);

// Stops logging; later events are dropped.
void stop_logging();

// Whether an event of `level` for `target` would be written now; lets a caller
// skip building fields of an event that is filtered out.
[[nodiscard]] bool log_enabled(LogLevel level, std::string_view target);

// Writes one event as a line on standard error when logging has started and the
// filter admits it: the UTC time with microseconds, the level, the message and the
// fields, for example
//   2026-12-14T08:40:09.123456Z  INFO stdio starting runtime=kestrune version=0.2.1
// The target only selects the filter directive; it is not written. Control
// characters in the message are escaped, so an event is always one line.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::span<const LogField> fields);

// Writes `text` and a newline to standard error in one write, under the lock that
// log lines take, whether or not logging has started. Write failures are ignored.
void write_stderr_line(std::string_view text);

// Replaces the logging library's default logger, which would write to standard
// output, with one that writes nothing. Called once at process set-up.
void silence_default_logger();

}  // namespace platform
