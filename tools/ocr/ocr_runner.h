// The OCR runner: a Python script written into the runtime directory and run once
// per request through the runtime's entry link, one JSON request on its standard
// input and one JSON reply on its standard output.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/framework/tool_result.h"

namespace platform {
class CancellationToken;
}

namespace tools::ocr {

inline constexpr std::uint64_t kDefaultMaxTextChars = 12000;
inline constexpr std::uint64_t kDefaultTimeoutSeconds = 120;

struct RunnerRequest {
    std::string action;               // "recognize" or "check"
    std::optional<std::string> path;  // none for a check
    bool include_boxes = false;
    std::uint64_t max_text_chars = 0;
    bool table = false;
};

// The compact JSON sent to the runner: action, path, includeBoxes, maxTextChars,
// table in that order.
std::string encode_runner_request(const RunnerRequest& request);

// Creates `runtime_dir` and writes the script there whatever it held; its path, or
// "failed to create OCR runtime dir {}: {}" / "failed to write OCR runner {}: {}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_runner_script(
    const std::filesystem::path& runtime_dir);

// Prepares the runtime, runs the runner on `request` and answers its trimmed
// standard output as text. Errors: the preparation's text, "OCR runner timed out"
// after `timeout_seconds`, "OCR runner cancelled" when `cancel` (may be null) fires
// (the runner's process group is killed and reaped either way), "OCR runner failed:
// {}" with its trimmed standard error (else output) on a failed exit, and "OCR
// runner returned empty output". Blocking.
ToolResult run_runner(const RunnerRequest& request, std::uint64_t timeout_seconds,
                      const platform::CancellationToken* cancel);

}  // namespace tools::ocr
