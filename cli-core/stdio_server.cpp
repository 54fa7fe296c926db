#include "cli-core/stdio_server.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "cli-core/cancellation_table.h"
#include "cli-core/escaped_failure.h"
#include "cli-core/handler/dispatcher.h"
#include "cli-core/handler/request_params.h"
#include "cli-core/line_reader.h"
#include "cli-core/stdio_lock.h"
#include "cli-core/version.h"
#include "platform/http_curl.h"
#include "platform/log.h"
#include "platform/task_set.h"
#include "platform/unicode.h"
#include "platform/write_all.h"
#include "tools/backup/checkpoint_gc.h"

namespace cli_core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kShutdownGrace = std::chrono::seconds(5);
constexpr std::string_view kLogTarget = "cli_core::stdio";
// The answer to a request that gets no thread to run on.
constexpr std::string_view kNotStarted = "cannot start a task for the request";

void log(platform::LogLevel level, std::string_view message,
         std::initializer_list<platform::LogField> fields = {}) {
    platform::log_event(level, kLogTarget, message, fields);
}

// The bytes written to the pipe `fd` that its reader has not taken yet; none when `fd`
// is not a pipe.
std::optional<int> unread_bytes(int fd) {
    int unread = 0;
    if (::ioctl(fd, FIONREAD, &unread) != 0) return std::nullopt;
    return unread;
}

// Waits until `fd` takes more output. False once `stopping` is set and the host has
// taken nothing for `stall_limit`. A pipe turns writable only when its reader has freed
// a whole page, which a slow reader takes long to do; the bytes still queued in it tell
// whether it reads at all. Elsewhere, no progress is a wait that found no room.
bool wait_writable(int fd, const std::atomic<bool>& stopping,
                   std::chrono::milliseconds stall_limit) {
    Clock::time_point progress_at = Clock::now();
    std::optional<int> unread = unread_bytes(fd);
    while (true) {
        pollfd watched{fd, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(stall_limit.count()));
        if (ready > 0) return true;  // writable, or an error that the write reports
        if (ready < 0 && errno != EINTR) return true;
        if (const std::optional<int> now_unread = unread_bytes(fd);
            now_unread && unread && *now_unread < *unread) {
            progress_at = Clock::now();
            unread = now_unread;
            continue;
        }
        if (stopping.load() && Clock::now() - progress_at >= stall_limit) return false;
    }
}

// What a write to `fd`, found writable, takes without blocking: a pipe of `capacity`
// bytes (0: not a pipe) that holds no unread bytes takes them all; any writable pipe
// takes PIPE_BUF.
std::size_t writable_bytes(int fd, std::size_t capacity) {
    if (capacity > PIPE_BUF && unread_bytes(fd) == 0) return capacity;
    return PIPE_BUF;
}

// Lines already waiting in the channel are written together, up to about this many
// bytes at once.
constexpr std::size_t kBatchBytes = 64 * 1024;

// The next line of the channel followed by "\n", with the lines queued behind it while
// the batch stays below kBatchBytes; nothing once the channel has ended and is drained.
std::optional<std::string> next_batch(const OutputChannel& output) {
    std::optional<std::string> batch = output.recv();
    if (!batch) return batch;
    batch->push_back('\n');
    while (batch->size() < kBatchBytes) {
        const std::optional<std::string> line = output.try_recv();
        if (!line) break;
        batch->append(*line);
        batch->push_back('\n');
    }
    return batch;
}

// Writes every line of the channel to `fd`, each followed by "\n" and flushed at
// once (lines that queued up meanwhile go out in one write); a write failure loses that
// line only. Ends when the channel has ended and is drained, or, once `stopping` is
// set, when the host has taken nothing for `stall_limit`: a host that stopped reading
// must not keep the process alive, one that reads slowly gets every line. Each piece written is one
// `fd` takes whole once found writable, so that no write blocks on a pipe that the host has stopped
// reading.
void write_lines(const OutputChannel& output, int fd, const std::atomic<bool>& stopping,
                 std::chrono::milliseconds stall_limit) {
    const std::size_t capacity = static_cast<std::size_t>(std::max(::fcntl(fd, F_GETPIPE_SZ), 0));
    while (const std::optional<std::string> batch = next_batch(output)) {
        for (std::string_view rest = *batch; !rest.empty();) {
            if (!wait_writable(fd, stopping, stall_limit)) return;
            const std::string_view piece =
                rest.size() <= PIPE_BUF ? rest : rest.substr(0, writable_bytes(fd, capacity));
            if (const auto written = platform::write_all(fd, piece); !written) {
                // The line being written is lost; the ones after it are still tried.
                const std::size_t line_end = rest.find('\n', written.error().written);
                rest.remove_prefix(line_end == std::string_view::npos ? rest.size() : line_end + 1);
                continue;
            }
            rest.remove_prefix(piece.size());
        }
    }
}

// Runs the work of one request. An exception that escapes it would leave the request
// without an answer: it is logged, and the text of the request's error answer returned.
std::optional<std::string> logged_failure(const std::string& method,
                                          const std::function<void()>& work) {
    std::optional<std::string> failure = escaped_failure(work);
    if (failure) {
        log(platform::LogLevel::error, "request failed", {{"method", method}, {"error", *failure}});
    }
    return failure;
}

// The target of a cancel request: params.target_id when it is a string, else "".
std::string target_id(const Request& request) {
    if (!request.params || !request.params->is_object()) return {};
    const auto found = request.params->find("target_id");
    return found != request.params->end() && found->is_string() ? found->get<std::string>()
                                                                : std::string();
}

class StdioServer {
public:
    StdioServer(const StdioOptions& options, const handler::MethodTable& table)
        : options_(options),
          table_(std::make_shared<const handler::MethodTable>(table)),
          broker_(output_) {}

    // Serves lines until the input ends; `after_first_line` runs once, when the first
    // line has been answered or handed to its task.
    void serve(LineReader& reader, const std::function<void()>& after_first_line) {
        bool first_line = true;
        while (true) {
            LineOrEnd next = reader.next();
            if (std::holds_alternative<EndOfInput>(next)) {
                log(platform::LogLevel::info, "stdin EOF \u2014 shutting down");
                return;
            }
            if (const ReadError* error = std::get_if<ReadError>(&next)) {
                log(platform::LogLevel::error,
                    fmt::format("stdin read error: {} \u2014 shutting down", error->message));
                return;
            }
            handle_line(std::get<std::string>(next));
            if (std::exchange(first_line, false)) after_first_line();
        }
    }

    // Gives running requests up to 5 s, cancels the rest and writes every queued line.
    // Tasks count until collected, so one that finished after the last line counts too.
    void shut_down(std::thread& writer) {
        if (const std::size_t in_flight = tasks_.size(); in_flight > 0) {
            log(platform::LogLevel::info,
                fmt::format("waiting for {} in-flight tasks to complete", in_flight));
            tasks_.wait_all(platform::deadline_after(kShutdownGrace));
        }
        // The process ends after the server: a task that ignores its token is left to it.
        tasks_.abandon();
        output_.seal();
        stopping_.store(true);
        writer.join();
    }

    // The writer reads `stopping_`: shut_down joins it before the server ends.
    std::thread start_writer(int fd) {
        return std::thread([output = output_, fd, this] {
            write_lines(output, fd, stopping_, options_.output_stall_limit);
        });
    }

private:
    void handle_line(const std::string& raw) {
        const std::string_view line = platform::trim_white_space(raw);
        if (line.empty()) return;
        std::expected<Request, std::string> request =
            platform::is_valid_utf8(line)
                ? parse_request(line)
                : std::unexpected(std::string("input is not valid UTF-8"));
        if (!request) {
            send(response_line(
                Response::err(std::nullopt, kInvalidRequest, "invalid JSON: " + request.error())));
            return;
        }
        // Never the params: they can hold API keys.
        log(platform::LogLevel::debug, "request received",
            {{"method", request->method},
             {"id", request->id ? std::string_view(*request->id) : "none"}});
        tasks_.collect_finished();
        const std::string& method = request->method;
        if (method == "tool.respond" || method == "tool.update") {
            send(response_line(answer_tool_rpc(std::move(*request))));
        } else if (method == "request.cancel") {
            const std::string target = target_id(*request);
            const bool found = requests_->cancel(target) || agents_->cancel(target);
            send(response_line(cancel_answer(std::move(request->id), found,
                                             "no active request with id: " + target)));
        } else if (method == "agent.cancel") {
            const std::string target = target_id(*request);
            send(response_line(cancel_answer(std::move(request->id), agents_->cancel(target),
                                             "no active agent with id: " + target)));
        } else if (handler::is_streaming_method(method)) {
            start_agent_request(std::move(*request));
        } else {
            start_plain_request(std::move(*request));
        }
    }

    Response answer_tool_rpc(Request request) {
        const bool respond = request.method == "tool.respond";
        if (!request.params) return handler::missing_params(request);
        std::optional<ToolRpcResultParams> params = read_tool_rpc_result_params(*request.params);
        if (!params) {
            return Response::err(
                std::move(request.id), kInvalidRequest,
                respond ? "invalid tool.respond params" : "invalid tool.update params");
        }
        const std::expected<void, std::string> handed =
            respond ? broker_.respond(std::move(*params)) : broker_.update(std::move(*params));
        if (!handed) return Response::err(std::move(request.id), kInvalidRequest, handed.error());
        return Response::ok(std::move(request.id), "ok");
    }

    static Response cancel_answer(std::optional<std::string> id, bool found,
                                  const std::string& not_found) {
        if (found) return Response::ok(std::move(id), "cancelled");
        return Response::err(std::move(id), kInvalidRequest, not_found);
    }

    void start_agent_request(Request request) {
        const std::string id = request.id.value_or("");
        const platform::CancellationToken cancel;
        if (!id.empty()) agents_->insert(id, cancel);
        handler::AgentContext context{output_, cancel, broker_, options_.profile};
        const std::optional<std::string> request_id = request.id;
        const bool started = tasks_.spawn(
            cancel, [table = table_, agents = agents_, output = output_, id, request_id,
                     request = std::move(request),
                     context = std::move(context)](const platform::CancellationToken&) mutable {
                const std::string method = request.method;
                if (const auto failure = logged_failure(method, [&] {
                        handler::handle_agent_request(*table, std::move(request),
                                                      std::move(context));
                    })) {
                    output.send(agent_error_line(request_id, kHandlingFailed, *failure));
                }
                if (!id.empty()) agents->remove(id);
            });
        if (started) return;
        if (!id.empty()) agents_->remove(id);
        send(agent_error_line(request_id, kHandlingFailed, kNotStarted));
    }

    void start_plain_request(Request request) {
        handler::HandlerContext context{options_.profile, std::nullopt, security_};
        const platform::CancellationToken cancel;
        if (handler::is_cancellable_method(request.method)) {
            context.cancel = cancel;
            if (request.id) requests_->insert(*request.id, cancel);
        }
        const std::optional<std::string> id = request.id;
        const bool started = tasks_.spawn(
            cancel, [table = table_, requests = requests_, output = output_, id,
                     request = std::move(request),
                     context = std::move(context)](const platform::CancellationToken&) mutable {
                const std::string method = request.method;
                std::string line;
                if (const auto failure = logged_failure(method, [&] {
                        line = response_line(handler::handle_with_profile(
                            *table, std::move(request), std::move(context)));
                    })) {
                    line = response_line(Response::err(id, kHandlingFailed, *failure));
                }
                if (id) requests->remove(*id);
                output.send(std::move(line));
            });
        if (started) return;
        if (id) requests_->remove(*id);
        send(response_line(Response::err(id, kHandlingFailed, kNotStarted)));
    }

    void send(std::string line) { output_.send(std::move(line)); }

    const StdioOptions& options_;
    // Shared with the request threads, which may outlive the server.
    std::shared_ptr<const handler::MethodTable> table_;
    OutputChannel output_;
    std::shared_ptr<CancellationTable> agents_ = std::make_shared<CancellationTable>();
    std::shared_ptr<CancellationTable> requests_ = std::make_shared<CancellationTable>();
    SecurityContext security_ = SecurityContext::create(output_);
    ToolRpcBroker broker_;
    platform::TaskSet tasks_;
    std::atomic<bool> stopping_{false};  // set when shutting down, read by the writer
};

// How long after the first line the HTTP library starts loading: a run that is over
// by then (a few requests piped in) neither loads it nor waits for it at exit.
constexpr auto kHttpLoadDelay = std::chrono::milliseconds(100);

// Loads the HTTP library on a thread of `background`, so that the first request that
// needs it does not wait for the dynamic loader. A request that needs it earlier, or
// when no thread starts, loads it on first use.
void load_http_in_background(platform::TaskSet& background) {
    (void)background.spawn([](const platform::CancellationToken& cancel) {
        if (!cancel.wait_for(kHttpLoadDelay)) (void)platform::curl_api();
    });
}

}  // namespace

void run_stdio_with_options(const StdioOptions& options, const handler::MethodTable& table) {
    platform::start_logging();
    serve_stdio(options, table, STDIN_FILENO, STDOUT_FILENO);
}

void serve_stdio(const StdioOptions& options, const handler::MethodTable& table, int input_fd,
                 int output_fd) {
    log(platform::LogLevel::info, "stdio starting",
        {{"runtime", options.runtime_name}, {"version", kVersion}});
    const int lock_fd = options.acquire_lock ? acquire_stdio_lock(options) : -1;
    // Fired and awaited when the server returns.
    platform::TaskSet background;
    if (options.start_backup_gc && !tools::backup::spawn_gc_task(background)) {
        log(platform::LogLevel::warn, "cannot start the checkpoint clean-up task");
    }
    LineReader reader(input_fd);
    StdioServer server(options, table);
    std::thread writer = server.start_writer(output_fd);
    server.serve(reader, [&background] { load_http_in_background(background); });
    server.shut_down(writer);
    if (lock_fd >= 0) ::close(lock_fd);
}

}  // namespace cli_core
