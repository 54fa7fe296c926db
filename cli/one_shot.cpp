/*
 * Turns one parsed leaf command into one protocol request and runs it in-process. build_request
 * collects params from the argument values and reads a --file argument through read_json_file.
 * dispatch then answers a plain request through the dispatcher and prints it with print_response.
 * dispatch_streaming instead runs an agent request and prints its buffered lines after it returns.
 * with_output_checked wraps a print step so that a failed write or flush of standard output
 * becomes status 1 and one error line.
 */
#include "cli/one_shot.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <system_error>

#include "cli-core/escaped_failure.h"
#include "cli-core/handler/dispatcher.h"
#include "platform/file_contents.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/unicode.h"
#include "platform/unique_fd.h"

namespace cli {

namespace {

// The largest file read: the largest transcript the store reads back, so any message
// that can be stored fits; endless input (/dev/zero) ends here.
constexpr std::uint64_t kMaxJsonFileBytes = std::uint64_t{1} << 30;

// The file as named, links followed; a FIFO or /dev/stdin is read to its end, as a
// shell's process substitution wants.
std::expected<std::string, platform::FileReadError> read_named_file(const std::string& path) {
    // O_NOCTTY keeps a terminal named as the file from becoming the controlling terminal, and
    // O_CLOEXEC keeps the descriptor out of child processes. There is no file-type check, so FIFOs
    // and devices open like files.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        // errno is read straight after the failed open, before any other call can change it.
        return std::unexpected(platform::FileReadError{platform::FileReadError::Kind::os, errno});
    }
    return platform::read_open_file(fd.get(), kMaxJsonFileBytes);
}

}  // namespace

std::expected<nlohmann::json, std::string> read_json_file(const std::string& path) {
    const auto contents = read_named_file(path);
    if (!contents) {
        return std::unexpected(
            fmt::format("error: cannot read file {}: {}", path, contents.error().message()));
    }
    const std::string& text = *contents;
    // UTF-8 is checked before parsing, so invalid bytes get their own message rather than a JSON
    // parse error.
    if (!platform::is_valid_utf8(text)) {
        return std::unexpected(
            fmt::format("error: cannot read file {}: stream did not contain valid UTF-8", path));
    }
    auto value = platform::parse_json(text);
    if (!value)
        return std::unexpected(
            fmt::format("error: invalid JSON in {}: {}", path, value.error().message));
    return std::move(*value);
}

std::expected<cli_core::Request, std::string> build_request(const Cli& cli) {
    const CommandDef& command = *cli.command;
    // Id and params start absent; version and ping return like this, with no params object at all.
    cli_core::Request request{std::nullopt, std::string(command.method), std::nullopt};
    if (command.method == "version" || command.method == "ping") return request;
    nlohmann::json params = nlohmann::json::object();
    // Only arguments the user gave are in values, so an omitted option is missing from params
    // rather than null.
    for (const auto& [id, value] : cli.values) {
        if (id == "file") {
            auto contents = read_json_file(std::get<std::string>(value));
            if (!contents) return std::unexpected(std::move(contents.error()));
            // The parsed file goes under the command's file_key, not under "file".
            params[std::string(command.file_key)] = std::move(*contents);
        } else {
            // The variant picks the JSON type: a Text argument becomes a JSON string, a Count
            // becomes a JSON unsigned integer.
            std::visit([&params, &id](const auto& v) { params[id] = v; }, value);
        }
    }
    request.params = std::move(params);
    return request;
}

int print_response(const cli_core::Response& response, std::FILE* out, std::FILE* err) {
    if (response.error) {
        fmt::print(err, "error: {}\n", response.error->message);
        return kFailure;
    }
    if (response.result_text) {
        // Only large pages come as text; the one-shot prints them indented like the rest.
        const auto parsed = platform::parse_json(*response.result_text);
        // Text that fails to parse as JSON is printed unchanged instead of failing the run.
        fmt::print(out, "{}\n", parsed ? platform::write_json_pretty(*parsed) : *response.result_text);
        return kSuccess;
    }
    // An absent result prints nothing and still succeeds.
    if (!response.result) return kSuccess;
    if (response.result->is_string()) {
        // A string result is printed raw, without JSON quotes or escapes.
        fmt::print(out, "{}\n", response.result->get_ref<const std::string&>());
    } else {
        fmt::print(out, "{}\n", platform::write_json_pretty(*response.result));
    }
    return kSuccess;
}

int with_output_checked(std::FILE* out, std::FILE* err, const std::function<int()>& print) {
    int status = kFailure;
    std::error_code failure;
    try {
        status = print();
    } catch (const std::system_error& error) {
        // A system_error while out has no error flag did not come from the output, so it is
        // rethrown; only output failures are reported here.
        if (!std::ferror(out)) throw;  // not a failure of the output
        failure = error.code();
    }
    // errno is cleared so that a nonzero value after the flush belongs to the flush; EIO is used
    // when the stream failed without setting errno.
    errno = 0;
    if (std::fflush(out) != 0 || std::ferror(out)) {
        // An error caught from print() takes precedence over the one from flushing.
        if (!failure) failure = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
    if (!failure) return status;
    fmt::print(err, "error: cannot write to standard output: {}\n", failure.message());
    return kFailure;
}

int dispatch(const cli_core::handler::MethodTable& table, cli_core::Request request) {
    cli_core::Response response;
    // escaped_failure yields a message only when the lambda threw; the response then becomes a
    // kHandlingFailed error with no id.
    if (const auto failure = cli_core::escaped_failure([&] {
            response = cli_core::handler::handle_with_profile(table, std::move(request),
                                                              cli_core::handler::HandlerContext{});
        })) {
        response = cli_core::Response::err(std::nullopt, cli_core::kHandlingFailed, *failure);
    }
    return print_response(response, stdout, stderr);
}

int dispatch_streaming(const cli_core::handler::MethodTable& table, cli_core::Request request) {
    // The channel buffers every line the agent produces; nothing is printed until the handler has
    // returned.
    const cli_core::OutputChannel lines;
    const std::optional<std::string> failure = cli_core::escaped_failure([&] {
        cli_core::handler::AgentContext context{lines, platform::CancellationToken(),
                                                cli_core::ToolRpcBroker(lines),
                                                cli_core::RuntimeProfile::Local};
        cli_core::handler::handle_agent_request(table, std::move(request), std::move(context));
    });
    // The channel is closed first, so the drain loop below can end once recv has no lines left.
    lines.close();
    while (std::optional<std::string> line = lines.recv()) fmt::print("{}\n", *line);
    if (!failure) return kSuccess;
    std::fflush(stdout);  // the lines the run produced come before its failure
    fmt::print(stderr, "error: {}\n", *failure);
    return kFailure;
}

}  // namespace cli
