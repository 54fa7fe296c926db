/*
 * Implements the ocr tool: execute picks one of four actions from the input and dispatches it.
 * recognize resolves and validates the image path before building a runner request, and check
 * sends a request without a path. Both go through run_runner, which prepares the runtime and runs
 * the script under the caller's token. install prepares the runtime and then answers with the same
 * status JSON the status action gives. validate_image_path checks size and extension before any
 * runner starts.
 */
#include "tools/ocr/ocr_tool.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "platform/ascii.h"
#include "platform/unicode.h"
#include "tools/framework/tool_params.h"
#include "tools/ocr/ocr_runner.h"
#include "tools/ocr/ocr_runtime.h"
#include "tools/path_util.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

// Lowercase only, since validate_image_path lowercases the extension before looking it up.
constexpr std::array<std::string_view, 7> kImageExtensions = {"png",  "jpg", "jpeg", "webp",
                                                              "bmp",  "tif", "tiff"};

enum class Action { Recognize, Status, Install, Check };

// An action string takes precedence over the presence of path. Without one, the input decides:
// {"path":"a.png"} gives Recognize, {} or a non-object gives Status, and
// {"action":"install","path":"a.png"} still gives Install.
std::expected<Action, std::string> choose_action(const nlohmann::json& input) {
    if (const std::string* action = string_param(input, "action")) {
        if (*action == "recognize") return Action::Recognize;
        if (*action == "status") return Action::Status;
        if (*action == "install") return Action::Install;
        if (*action == "check") return Action::Check;
        return std::unexpected(fmt::format(
            "Invalid action: {}. Expected recognize, status, install, or check", *action));
    }
    return input.is_object() && input.contains("path") ? Action::Recognize : Action::Status;
}

// A count that is an integer above 0, else `fallback`.
std::uint64_t positive_count(const nlohmann::json& input, std::string_view key, std::uint64_t fallback) {
    const auto value = count_param(input, key);
    // A missing value or 0 falls back. For example, max_text_chars 0 becomes 12000 and an absent
    // timeout becomes 120 seconds.
    return value && *value > 0 ? *value : fallback;
}

std::uint64_t timeout_of(const nlohmann::json& input) {
    return positive_count(input, "timeout", ocr::kDefaultTimeoutSeconds);
}

ToolResult status_result() {
    auto status = ocr::ocr_status();
    if (!status) return ToolResult::error(status.error());
    return ocr::json_result(*status);
}

ToolResult recognize(const nlohmann::json& input, const fs::path& base,
                     const platform::CancellationToken* cancel) {
    // path_param resolves a relative path against the tool's base directory. A missing path stops
    // here, before validation.
    const auto image = path_param(input, "path", base);
    if (!image) return ToolResult::error("Missing required parameter: path");
    // Validation runs before run_runner, so a missing, oversized or unsupported file fails without
    // preparing the runtime or starting the runner.
    if (auto valid = ocr::validate_image_path(*image); !valid) return ToolResult::error(valid.error());
    // The fields follow RunnerRequest's order. The path is decoded lossily, so bytes that are not
    // valid UTF-8 reach the runner as replacement characters.
    ocr::RunnerRequest request{"recognize", platform::decode_utf8_lossy(image->native()),
                               bool_param(input, "include_boxes").value_or(false),
                               positive_count(input, "max_text_chars", ocr::kDefaultMaxTextChars),
                               bool_param(input, "table").value_or(false)};
    return ocr::run_runner(request, timeout_of(input), cancel);
}

ToolResult install() {
    // No token is passed, so a wait for another preparation cannot be cancelled from this action.
    // On success the reply is the status JSON, not the prepared directories.
    if (auto prepared = ocr::ensure_ocr_runtime(); !prepared) return ToolResult::error(prepared.error());
    return status_result();
}

}  // namespace

OcrTool::OcrTool(fs::path base_directory) : base_directory_(std::move(base_directory)) {}

std::string OcrTool::description() const {
    return "Extract and recognize text from a local image file using Kestrune local OCR / image "
           "text recognition. Use this when the user provides an image or screenshot and the "
           "current model cannot directly inspect images.";
}

nlohmann::json OcrTool::parameters() const {
    return {{"type", "object"},
            {"properties",
             {{"path",
               {{"type", "string"}, {"description", "Path to the local image file. Required for recognize."}}},
              {"action",
               {{"type", "string"},
                {"enum", {"recognize", "status", "install", "check"}},
                {"description",
                 "OCR action. Defaults to recognize when path is present, otherwise status."}}},
              {"include_boxes",
               {{"type", "boolean"},
                {"description", "Whether to include OCR text boxes in the JSON output. Defaults to false."}}},
              {"table",
               {{"type", "boolean"},
                {"description",
                 "Whether to include a heuristic Markdown table reconstruction from OCR boxes. "
                 "Defaults to false."}}},
              {"max_text_chars",
               {{"type", "number"},
                {"description", "Maximum recognized text characters to return. Defaults to 12000."}}},
              {"timeout",
               {{"type", "number"},
                {"description", "Timeout in seconds for OCR/check execution. Defaults to 120."}}}}}};
}

std::vector<std::string> OcrTool::tags() const {
    return {"ocr",   "image", "screenshot", "text", "recognize", "recognition",
            "rapidocr", "local", "识别",       "文字识别", "图片识别"};
}

std::optional<std::string> OcrTool::prompt_snippet() const {
    return "Use ocr to extract text from local images and screenshots before answering "
           "text-only questions about their contents.";
}

// The progress callback is unused, and `cancel` reaches only the recognize and check runs.
ToolResult OcrTool::execute(nlohmann::json input, const platform::CancellationToken* cancel,
                            const ProgressCallback&) const {
    const auto action = choose_action(input);
    if (!action) return ToolResult::error(action.error());
    switch (*action) {
        case Action::Recognize:
            return recognize(input, base_directory_, cancel);
        case Action::Status:
            return status_result();
        case Action::Install:
            return install();
        case Action::Check:
            // A check sends no path, no boxes, a zero text limit and no table, but keeps the
            // caller's timeout.
            return ocr::run_runner({"check", std::nullopt, false, 0, false}, timeout_of(input), cancel);
    }
    // This is reached only if `action` held a value outside the four enumerators, since every case
    // returns.
    return ToolResult::error("unreachable");
}

namespace ocr {

std::expected<void, std::string> validate_image_path(const fs::path& path) {
    // Size comes first: regular_file_size rejects a missing path or a non-regular file, such as a
    // directory, before the extension is looked at.
    const auto size = path::regular_file_size(path);
    if (!size) return std::unexpected(size.error());
    // A file of exactly kMaxImageBytes passes; one byte more fails.
    if (*size > kMaxImageBytes)
        return std::unexpected(fmt::format("Error: image is too large for OCR ({} bytes, max {})", *size,
                                           kMaxImageBytes));
    // Photo.JPG yields jpg and passes. A name without an extension yields an empty string and
    // fails, with the message ending in a lone dot.
    const std::string extension = platform::ascii_lowercase(path::extension_text(path));
    if (std::ranges::find(kImageExtensions, extension) == kImageExtensions.end())
        return std::unexpected(fmt::format("Error: unsupported OCR image type: .{}", extension));
    return {};
}

}  // namespace ocr
}  // namespace tools
