/*
 * Runs one process invocation. The "stdio" command hands the method table to the stdio server.
 * Every other parse outcome goes through run_one_shot, which prints the parse help or error, or
 * dispatches one request. Exceptions escaping the one-shot path become a single "error:" line on
 * stderr with failure status.
 */
#include "cli/entry.h"

#include <cstdio>

#include "cli-core/escaped_failure.h"
#include "cli-core/handler/dispatcher.h"
#include "cli-core/stdio_server.h"
#include "cli/grammar.h"
#include "cli/one_shot.h"

namespace cli {
namespace {

constexpr int kUsageError = 2;

cli_core::StdioOptions stdio_options() {
    return {"kestrune", "KESTRUNE_LOCK_FILE",           "kestrune.lock", true,
            true,       cli_core::RuntimeProfile::Local};
}

// Everything but "stdio": one request, its outcome printed.
int run_one_shot(const std::expected<Cli, ParseExit>& cli,
                 const cli_core::handler::MethodTable& table) {
    if (!cli) {
        // Help and version arrive as a ParseExit with status 0 and go to stdout; usage errors
        // carry status 2 and go to stderr.
        std::fputs(cli.error().text.c_str(), cli.error().status == 0 ? stdout : stderr);
        return cli.error().status;
    }
    std::expected<cli_core::Request, std::string> request = build_request(*cli);
    if (!request) {
        std::fprintf(stderr, "%s\n", request.error().c_str());
        return kFailure;
    }
    if (cli_core::handler::is_streaming_method(request->method))
        return dispatch_streaming(table, std::move(*request));
    return dispatch(table, std::move(*request));
}

}  // namespace

int run(std::span<const std::string> args) {
    const std::expected<Cli, ParseExit> cli = parse_command_line(args);
    // The table is built before the branch, so stdio and one-shot runs dispatch through the same
    // one.
    const cli_core::handler::MethodTable table = cli_core::handler::build_method_table();
    if (cli && cli->command->name == "stdio") {
        cli_core::run_stdio_with_options(stdio_options(), table);
        return kSuccess;
    }
    // Whatever else throws (a file too large for the memory left) ends with one line.
    int status = kFailure;
    const std::optional<std::string> failure = cli_core::escaped_failure([&] {
        status = with_output_checked(stdout, stderr, [&] { return run_one_shot(cli, table); });
    });
    if (!failure) return status;
    // Flushing first keeps anything already printed to stdout ahead of the error line when both
    // streams reach the same terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", failure->c_str());
    return kFailure;
}

}  // namespace cli
