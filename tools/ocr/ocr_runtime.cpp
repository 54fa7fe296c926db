#include "tools/ocr/ocr_runtime.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <exception>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/json_writer.h"
#include "platform/os_error.h"
#include "platform/unicode.h"
#include "platform/unique_fd.h"
#include "tools/ocr/ocr_runner.h"
#include "tools/python/env_files.h"
#include "tools/python/tool_runtime_materialize.h"

namespace tools::ocr {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLabel = "Kestrune Local OCR";
constexpr std::string_view kLockFileName = "install.lock";

std::string path_text(const fs::path& path) { return platform::decode_utf8_lossy(path.native()); }

// Holds an exclusive flock on the runtime's lock file while it lives.
std::expected<platform::UniqueFd, std::string> lock_runtime(const fs::path& runtime_dir) {
    const fs::path lock_path = runtime_dir / kLockFileName;
    platform::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return std::unexpected(fmt::format("failed to open OCR runtime lock {}: {}", lock_path.string(),
                                           platform::os_error_text(errno)));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return std::unexpected(fmt::format("failed to lock OCR runtime {}: {}", lock_path.string(),
                                               platform::os_error_text(errno)));
    }
    return fd;
}

std::expected<void, std::string> prepare_runtime() {
    auto environment = ocr_runtime_environment();
    if (!environment) return std::unexpected(std::move(environment.error()));
    if (auto script = write_runner_script(environment->root_dir); !script)
        return std::unexpected(std::move(script.error()));
    auto lock = lock_runtime(environment->root_dir);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto materialized = python::materialize_python_runtime_owner(ocr_owner(environment->root_dir));
    if (!materialized) return std::unexpected(std::move(materialized.error()));
    return {};
}

}  // namespace

std::expected<python::PythonScriptRuntimeEnvironment, std::string> ocr_runtime_environment() {
    return python::python_script_runtime_environment(kOwnerId);
}

fs::path runner_path(const python::PythonScriptRuntimeEnvironment& environment) {
    return environment.root_dir / kRunnerFileName;
}

fs::path shim_path(const python::PythonScriptRuntimeEnvironment& environment) {
    return environment.bin_dir / kOwnerId;
}

python::PythonRuntimeOwnerHint ocr_owner(const fs::path& runtime_dir) {
    python::PythonRuntimeOwnerScriptHint script{
        std::string(kOwnerId), std::string(kRunnerFileName),
        {fmt::format("rapidocr=={}", kRapidocrVersion),
         fmt::format("onnxruntime=={}", kOnnxruntimeVersion)}};
    return {std::string(kOwnerId), std::string(kLabel), "agent", path_text(runtime_dir), {},
            {std::move(script)}};
}

std::expected<OcrStatus, std::string> ocr_status() {
    auto environment = ocr_runtime_environment();
    if (!environment) return std::unexpected(std::move(environment.error()));
    OcrStatus status;
    status.installed =
        python::owner_manifest_contract_match(*environment, ocr_owner(environment->root_dir));
    status.ready = status.installed && python::path_exists(environment->venv_dir) &&
                   python::path_exists(runner_path(*environment)) && python::path_exists(shim_path(*environment));
    status.runner_path = path_text(runner_path(*environment));
    status.venv_path = path_text(environment->venv_dir);
    return status;
}

ToolResult json_result(const OcrStatus& status) {
    const platform::OrderedJson value = {
        {"installed", status.installed},
        {"ready", status.ready},
        {"ownerId", kOwnerId},
        {"engine", kEngine},
        {"runtime", kRuntime},
        {"rapidocrVersion", kRapidocrVersion},
        {"onnxruntimeVersion", kOnnxruntimeVersion},
        {"ocrVersion", kOcrVersion},
        {"modelType", kModelType},
        {"runnerPath", status.runner_path},
        {"venvPath", status.venv_path},
        {"error", nullptr},
    };
    return ToolResult::text(platform::write_json_pretty(value));
}

std::expected<void, std::string> ensure_ocr_runtime() {
    // Serialises the preparations of this process; the flock those of others.
    static std::mutex preparing;
    const std::scoped_lock lock(preparing);
    try {
        return prepare_runtime();
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("OCR runtime task failed: {}", error.what()));
    }
}

}  // namespace tools::ocr
