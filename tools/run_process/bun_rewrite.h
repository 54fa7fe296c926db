// Running direct-mode node, npm and pnpm commands with bun when bun is present,
// and telling the model which command really ran.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/framework/tool_result.h"
#include "tools/run_process/runtime_detection.h"

namespace tools::run_process {

struct BunCommandRewrite {
    std::string program;  // the detected bun
    std::vector<std::string> args;
    std::string note;
    bool operator==(const BunCommandRewrite&) const = default;
};

// "node FILE ..." → "bun run FILE ...", "npm|pnpm run SCRIPT ..." → "bun run
// SCRIPT ...", "npm|pnpm install|add [-D|-d|--dev|--save-dev] PACKAGES" → "bun add
// [-d] PACKAGES"; anything else, or no bun (bundled first, else on the search
// path), is no rewrite. Detects the runtimes (once per process) first.
std::optional<BunCommandRewrite> rewrite_direct_command_to_bun(std::string_view program,
                                                               const std::vector<std::string>& args);

// The same with the runtimes given.
std::optional<BunCommandRewrite> rewrite_direct_command_to_bun(
    std::string_view program, const std::vector<std::string>& args,
    const runtime_detection::DetectedRuntimes& runtimes);

// "Kestrune normalized `{program args}` to `bun {rewritten}`."
std::string build_bun_normalization_note(std::string_view program,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& rewritten);

// `note`, two line feeds and the first text item's text; a result without a text
// item gets the note as a new first item. `is_error` is kept.
ToolResult prepend_run_process_note(ToolResult result, std::string_view note);

}  // namespace tools::run_process
