// The OCR engine's Python runtime, which the ocr tool owns: its fixed texts, its
// owner description, its status and its preparation.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/cancellation_token.h"
#include "tools/framework/tool_result.h"
#include "tools/python/tool_runtime_owner.h"

namespace tools::ocr {

inline constexpr std::string_view kOwnerId = "kestrune-ocr";
inline constexpr std::string_view kRunnerFileName = "rapidocr-runner.py";
inline constexpr std::string_view kEngine = "rapidocr";
inline constexpr std::string_view kRuntime = "onnxruntime-cpu";
inline constexpr std::string_view kRapidocrVersion = "3.8.1";
inline constexpr std::string_view kOnnxruntimeVersion = "1.23.2";
inline constexpr std::string_view kOcrVersion = "PP-OCRv5";
inline constexpr std::string_view kModelType = "mobile";
// The error of a run cancelled while its runtime was awaited or while it ran.
inline constexpr std::string_view kOcrCancelled = "OCR runner cancelled";

// The state of the runtime, as the status action reports it.
struct OcrStatus {
    bool installed = false;  // the stored manifest matches the owner description
    bool ready = false;      // installed, and venv, runner script and shim exist
    std::string runner_path;
    std::string venv_path;
};

// The runtime's directories ("kestrune-ocr" below the python-tools runtimes).
[[nodiscard]] std::expected<python::PythonScriptRuntimeEnvironment, std::string>
ocr_runtime_environment();

std::filesystem::path runner_path(const python::PythonScriptRuntimeEnvironment& environment);
std::filesystem::path shim_path(const python::PythonScriptRuntimeEnvironment& environment);

// The owner description: one script entry "kestrune-ocr" running the runner script
// of `runtime_dir` with the engine's two pinned requirements.
python::PythonRuntimeOwnerHint ocr_owner(const std::filesystem::path& runtime_dir);

// Reads the state; writes nothing and starts nothing.
[[nodiscard]] std::expected<OcrStatus, std::string> ocr_status();

// The status as pretty JSON in its declared key order, "error" null.
ToolResult json_result(const OcrStatus& status);

// Rewrites the runner script and materialises the runtime (blocking), returning its
// directories. Preparations in this process and in others are serialised on the
// runtime's lock file, so two never run uv on one venv at once. Waiting for another
// ends with `kOcrCancelled` when `cancel` (may be null) fires; a preparation runs to its
// end once started.
[[nodiscard]] std::expected<python::PythonScriptRuntimeEnvironment, std::string> ensure_ocr_runtime(
    const platform::CancellationToken* cancel = nullptr);

}  // namespace tools::ocr
