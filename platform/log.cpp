/*
 * Sends filtered log events and raw diagnostic lines to standard error. The running setup is one
 * immutable Logging snapshot (filter plus logger), held by a shared pointer under logging_mutex,
 * next to an atomic copy of the filter's most verbose level. log_event checks the atomic first,
 * then copies the snapshot and asks its filter, so a concurrent stop or restart cannot free the
 * logger during the call. An admitted event is rendered as "message name=value", prefixed with
 * time and level label by the sink, and written by write_stderr_line, whose mutex also orders raw
 * lines. LogFilter::parse builds the filter from directive text, with target prefixes sorted
 * longest first for level_for.
 */
#include "platform/log.h"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/ascii.h"
#include "platform/unicode.h"
#include "platform/write_all.h"

namespace platform {
namespace {

struct LevelInfo {
    std::string_view name;  // as written in a filter
    spdlog::level::level_enum library_level;
};

// Indexed by LogLevel.
constexpr std::array<LevelInfo, 6> kLevels{{
    {"off", spdlog::level::off},
    {"error", spdlog::level::err},
    {"warn", spdlog::level::warn},
    {"info", spdlog::level::info},
    {"debug", spdlog::level::debug},
    {"trace", spdlog::level::trace},
}};

const LevelInfo& info_of(LogLevel level) { return kLevels[static_cast<std::size_t>(level)]; }

// The level as a line shows it, five wide.
std::string_view level_label(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return " INFO";
        case spdlog::level::warn:
            return " WARN";
        // The library's critical and off levels also show as ERROR.
        default:
            return "ERROR";
    }
}

// Supplies the '*' flag of the sink's pattern; clone lets the library copy a formatter together
// with its custom flags.
class LevelLabelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& record, const std::tm&,
                spdlog::memory_buf_t& line) override {
        std::string_view label = level_label(record.level);
        line.append(label.data(), label.data() + label.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelLabelFlag>();
    }
};

std::optional<LogLevel> parse_level(std::string_view text) {
    // A single digit from 0 to 5 is the enum value itself. Anything else, such as "6" or "05",
    // must be a level name; names match in any letter case, and a name's index in kLevels is its
    // enum value.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') {
        return static_cast<LogLevel>(text[0] - '0');
    }
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        if (equals_ignoring_case(text, kLevels[i].name)) return static_cast<LogLevel>(i);
    }
    return std::nullopt;
}

std::string_view trim_ascii_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    std::size_t first = text.find_first_not_of(kSpace);
    // A text of only white space trims to empty, which parse then skips as an empty directive.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Targets are module-like names; span filters ("[...]") and field filters
// ("{...}") are not supported.
bool is_valid_target(std::string_view target) {
    constexpr std::string_view kForbidden = " \t\r\n=[]{}";
    return !target.empty() && target.find_first_of(kForbidden) == std::string_view::npos;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A backslash alone does not force quotes, so an unquoted value keeps it as it is.
bool needs_quotes(std::string_view value) {
    return value.empty() || std::ranges::any_of(value, [](char c) {
               return c == ' ' || c == '"' || c == '=' || is_control(c);
           });
}

// Appends `text` with control characters escaped; in a quoted value also '"' and
// '\'.
void append_escaped(std::string& out, std::string_view text, bool quoted) {
    for (char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
            case '\\':
                if (quoted) out += '\\';
                out += c;
                break;
            default:
                if (is_control(static_cast<unsigned char>(c))) {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                                   static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
}

// The message and fields of an event's line.
std::string render_event(std::string_view message, std::span<const LogField> fields) {
    std::string line;
    append_escaped(line, message, false);
    for (const LogField& field : fields) {
        // Field names are copied as given; only the message and the values pass through
        // append_escaped.
        line += ' ';
        line += field.name;
        line += '=';
        bool quoted = needs_quotes(field.value);
        if (quoted) line += '"';
        append_escaped(line, field.value, quoted);
        if (quoted) line += '"';
    }
    return line;
}

std::mutex& stderr_mutex() {
    // A function-local static is constructed on first use, so the mutex exists whenever
    // write_stderr_line first runs.
    static std::mutex mutex;
    return mutex;
}

// Formats each record (UTC time, level, text) and writes it as one line through
// write_stderr_line. The sink's own mutex guards its formatter.
class StderrLineSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    StderrLineSink() {
        auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc,
                                                                     std::string());
        formatter->add_flag<LevelLabelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %v");
        set_formatter_(std::move(formatter));
    }

protected:
    void sink_it_(const spdlog::details::log_msg& record) override {
        spdlog::memory_buf_t line;
        formatter_->format(record, line);
        write_stderr_line(std::string_view(line.data(), line.size()));
    }
    // Nothing is buffered, because each line is handed to write_stderr_line as soon as it is
    // formatted.
    void flush_() override {}
};

// Never changed once made. A new filter means a new Logging swapped in by replace_logging, so a
// reader holding an old copy still sees a filter and a logger that belong together.
struct Logging {
    LogFilter filter;
    std::shared_ptr<spdlog::logger> events;
};

std::mutex logging_mutex;
std::shared_ptr<const Logging> logging;  // guarded by logging_mutex
// The filter's most verbose level, read without the mutex to drop events early.
std::atomic<LogLevel> most_verbose{LogLevel::off};

// The running logging when its filter admits the event, else null.
std::shared_ptr<const Logging> logging_admitting(LogLevel level, std::string_view target) {
    // Levels grow more verbose towards trace, so an event beyond the most verbose admitted level
    // is dropped without taking the mutex. With logging stopped, most_verbose is off and every
    // event stops here.
    if (level == LogLevel::off || level > most_verbose.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    std::shared_ptr<const Logging> state;
    {
        std::lock_guard<std::mutex> lock(logging_mutex);
        // Only the pointer copy happens under the lock. The filter check and the write use this
        // copy, which keeps the logger alive even if stop_logging replaces it meanwhile.
        state = logging;
    }
    if (state == nullptr || !state->filter.enabled(level, target)) return nullptr;
    return state;
}

void replace_logging(std::shared_ptr<const Logging> next) {
    std::lock_guard<std::mutex> lock(logging_mutex);
    // The atomic and the pointer change under one lock, so two restarts racing each other cannot
    // leave the atomic of one with the snapshot of the other.
    most_verbose = next ? next->filter.most_verbose() : LogLevel::off;
    logging = std::move(next);
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
    LogFilter filter;
    // Directives are split on commas and trimmed; empty ones, as in "warn,,debug", are skipped. A
    // bare level sets the default, and a later bare level wins. A bare name that is not a level
    // becomes a target at trace.
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::string_view directive = trim_ascii_space(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (directive.empty()) continue;

        std::size_t equals = directive.find('=');
        std::string_view target = trim_ascii_space(directive.substr(0, equals));
        std::optional<LogLevel> level;
        if (equals == std::string_view::npos) {
            level = parse_level(target);
            if (level) {
                filter.default_level_ = *level;
                continue;
            }
            level = LogLevel::trace;  // a bare target admits everything
        } else {
            level = parse_level(trim_ascii_space(directive.substr(equals + 1)));
        }
        // One bad directive refuses the whole text, for example "cli_core=loud", or "a b=warn",
        // whose trimmed target still holds a space.
        if (!level || !is_valid_target(target)) return std::nullopt;
        auto same = std::ranges::find(filter.targets_, target,
                                      [](const auto& t) { return std::string_view(t.first); });
        if (same != filter.targets_.end()) {
            // The repeated target keeps its first position and takes the new level.
            same->second = *level;  // a later directive for one target wins
        } else {
            filter.targets_.emplace_back(target, *level);
        }
    }
    // Sorting longest first lets level_for stop at its first match. With
    // "cli=warn,cli_core=debug,error", target "cli_core::rpc" gets debug, "client" gets warn
    // (matching is a plain string prefix) and "other" gets error.
    std::ranges::stable_sort(filter.targets_, std::ranges::greater(),
                             [](const auto& t) { return t.first.size(); });
    return filter;
}

LogFilter LogFilter::from_environment(const char* value) {
    // An empty value parses to the default filter, the same result as an unset one.
    if (value == nullptr || !is_valid_utf8(value)) return LogFilter();
    return parse(value).value_or(LogFilter());
}

LogLevel LogFilter::level_for(std::string_view target) const {
    for (const auto& [prefix, level] : targets_) {
        if (target.starts_with(prefix)) return level;
    }
    return default_level_;
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
    return level != LogLevel::off && level <= level_for(target);
}

LogLevel LogFilter::most_verbose() const {
    LogLevel most = default_level_;
    for (const auto& entry : targets_) most = std::max(most, entry.second);
    return most;
}

void start_logging() { start_logging(LogFilter::from_environment(std::getenv("KESTRUNE_LOG"))); }

void start_logging(const LogFilter& filter) {
    auto sink = std::make_shared<StderrLineSink>();
    auto events = std::make_shared<spdlog::logger>("kestrune", sink);
    events->set_level(spdlog::level::trace);  // log_event filters by target itself
    // Direct calls into the library have no target: they get the default level.
    auto fallback = std::make_shared<spdlog::logger>("", sink);
    // level_for("") is always the default level, because every stored target is non-empty and so
    // cannot prefix "".
    fallback->set_level(info_of(filter.level_for("")).library_level);
    spdlog::set_default_logger(std::move(fallback));
    // Both loggers share one sink, and with it the sink's mutex and formatter.
    replace_logging(std::make_shared<const Logging>(Logging{filter, std::move(events)}));
}

void stop_logging() {
    replace_logging(nullptr);
    // The snapshot is dropped first, so log_event has stopped writing before the default logger is
    // silenced.
    silence_default_logger();
}

bool log_enabled(LogLevel level, std::string_view target) {
    return logging_admitting(level, target) != nullptr;
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
    log_event(level, target, message, std::span<const LogField>(fields.begin(), fields.size()));
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::span<const LogField> fields) {
    std::shared_ptr<const Logging> state = logging_admitting(level, target);
    if (state == nullptr) return;
    // The line is rendered only after the filter has admitted the event. The events logger sits at
    // trace, so the library drops nothing more.
    state->events->log(info_of(level).library_level, render_event(message, fields));
}

void write_stderr_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    // The newline goes into the same buffer, so the text and its line end reach write_all in one
    // call under the lock.
    line.append(text);
    line += '\n';
    std::lock_guard<std::mutex> lock(stderr_mutex());
    // Standard error has nowhere to report its own failure: such a line is lost.
    (void)write_all(STDERR_FILENO, line);
}

// A logger with a name and no sinks discards everything it is given.
void silence_default_logger() { spdlog::set_default_logger(std::make_shared<spdlog::logger>("")); }

}  // namespace platform
