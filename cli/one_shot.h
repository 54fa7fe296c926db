// The one-shot half of the command line: one command becomes one protocol request,
// run in-process through the same handlers as the stdio server, its outcome printed.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "cli-core/handler/method_table.h"
#include "cli-core/protocol.h"
#include "cli/grammar.h"

namespace cli {

// Exit statuses of a one-shot run.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;

// Reads a JSON file named on the command line: the whole file (a FIFO too, at most
// 1 GiB) as UTF-8, exactly one JSON value. The error is the full line for standard error ("error: cannot read file …" or
// "error: invalid JSON in …").
[[nodiscard]] std::expected<nlohmann::json, std::string> read_json_file(const std::string& path);

// The request a leaf command runs: its method, and its params built from the arguments
// given (each under its id, counts as integers, the --file contents under the command's
// file key); absent params for "version" and "ping". Fails like `read_json_file`.
[[nodiscard]] std::expected<cli_core::Request, std::string> build_request(const Cli& cli);

// Prints a one-shot response: an error as "error: <message>" on `err` (status 1), a
// string result as it is, any other result as two-space pretty JSON, an absent one not
// at all. Returns the exit status.
int print_response(const cli_core::Response& response, std::FILE* out, std::FILE* err);

// Runs `print`, which writes a command's output to `out` and returns its status, then
// flushes `out`. When writing or flushing `out` failed (a full disk, a closed pipe), the
// status is kFailure and one line "error: cannot write to standard output: …" goes to
// `err`.
int with_output_checked(std::FILE* out, std::FILE* err, const std::function<int()>& print);

// Runs a plain request through the dispatcher under the Local profile, without a
// cancellation token or a security context, and prints its response. An exception that
// escapes the handler is answered as an error: "error: internal error: …", status 1.
int dispatch(const cli_core::handler::MethodTable& table, cli_core::Request request);

// Runs an agent request through the agent route with an output channel of its own and
// prints every line it produced, compact, after it has finished: status 0, also when a
// line reports an error. When an exception escapes the handler, the lines it produced are
// printed and then "error: internal error: …" on standard error, status 1.
int dispatch_streaming(const cli_core::handler::MethodTable& table, cli_core::Request request);

}  // namespace cli
