// The one text a model receives from a finished child process, and the two texts
// the process runner writes into its log events. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/framework/tool_result.h"

namespace tools::run_process {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// One output stream as far as it was kept: `bytes` is the whole stream or, once
// `total` is larger, its last bytes (at least 64 KiB of them); `line_feeds` counts
// the line feeds of the whole stream.
struct StreamOutput {
    std::string_view bytes;
    std::uint64_t total = 0;
    std::uint64_t line_feeds = 0;

    // A stream kept whole.
    static StreamOutput whole(std::string_view bytes);
};

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decode_process_output(std::string_view bytes);

// Standard output immediately followed by standard error (no separator), cut to
// its last 100 lines and 30000 bytes when longer (CRLF then becomes LF, and
// "[... N lines truncated ...]" leads when lines were dropped), then the status:
// "\n[Exit code: N]" for a non-zero exit, "(no output)" for an empty text with an
// exit code, "\n[Process killed by signal]" without one. `is_error` is !success.
// The result is the same whether a stream was kept whole or only its end.
ToolResult finalize_output(const StreamOutput& stdout_output, const StreamOutput& stderr_output,
                           std::optional<int> exit_code, bool success);

// The first line of the trimmed standard error, or "process exited with code N"
// (-1 without a code) when it is blank.
std::string process_error_message(std::optional<int> exit_code, std::string_view stderr_text);

// The overrides worth logging: "PATH(len=N, head=[...])" with its first four
// entries, and VIRTUAL_ENV, UV_CACHE_DIR, UV_DEFAULT_INDEX and
// KESTRUNE_PYTHON_RUNTIME_ROOT as "NAME=value", joined by "; "; "keys-only" when
// there are none, "none" without a list.
std::string summarize_environment(const std::optional<EnvPairs>& environment);

}  // namespace tools::run_process
