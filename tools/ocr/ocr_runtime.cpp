/*
 * Prepares and reports the OCR engine's Python runtime. ensure_ocr_runtime runs prepare_runtime
 * inside a catch-all, and prepare_runtime finds the runtime directories, rewrites the runner
 * script, takes an exclusive file lock in the runtime directory and materialises the owner
 * description from ocr_owner while holding it. The lock is released only after the materialisation
 * has returned. ocr_status reads the same directories and the stored manifest without writing
 * anything, and json_result turns that status into the tool's reply.
 */
#include "tools/ocr/ocr_runtime.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <exception>
#include <chrono>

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
// How often a wait for another preparation looks at its token.
constexpr auto kLockRetry = std::chrono::milliseconds(100);

// Lossy decoding keeps a path that holds bytes which are not valid UTF-8 reportable as text, with
// those bytes replaced.
std::string path_text(const fs::path& path) { return platform::decode_utf8_lossy(path.native()); }

// Holds an exclusive flock on the runtime's lock file while it lives. Each call opens
// the file anew, so preparations of this process exclude each other as well as those of
// others. Waiting for another's preparation ends when `cancel` (may be null) fires.
std::expected<platform::UniqueFd, std::string> lock_runtime(const fs::path& runtime_dir,
                                                            const platform::CancellationToken* cancel) {
    const fs::path lock_path = runtime_dir / kLockFileName;
    // O_CREAT lets the first preparation create the lock file. O_NOFOLLOW makes open fail when the
    // lock path is a symbolic link. O_CLOEXEC keeps the descriptor out of any program this process
    // executes.
    platform::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return std::unexpected(fmt::format("failed to open OCR runtime lock {}: {}", lock_path.string(),
                                           platform::os_error_text(errno)));
    // Non-blocking attempts in a loop let cancellation be checked between them. EINTR retries at
    // once, EWOULDBLOCK (another holder) waits one retry period, and any other error ends the
    // attempt with an error text.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK)
            return std::unexpected(fmt::format("failed to lock OCR runtime {}: {}", lock_path.string(),
                                               platform::os_error_text(errno)));
        // A local token that nothing fires stands in for a null `cancel`, so the wait then only
        // sleeps for kLockRetry.
        const platform::CancellationToken never;
        if ((cancel != nullptr ? *cancel : never).wait_for(kLockRetry))
            return std::unexpected(std::string(kOcrCancelled));
    }
    return fd;
}

std::expected<python::PythonScriptRuntimeEnvironment, std::string> prepare_runtime(
    const platform::CancellationToken* cancel) {
    auto environment = ocr_runtime_environment();
    if (!environment) return std::unexpected(std::move(environment.error()));
    if (auto script = write_runner_script(environment->root_dir); !script)
        return std::unexpected(std::move(script.error()));
    // The descriptor stays in `lock` until this function returns, so the lock covers the
    // materialisation below. The script write above comes first because it creates the directory
    // the lock file is opened in.
    auto lock = lock_runtime(environment->root_dir, cancel);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto materialized = python::materialize_python_runtime_owner(ocr_owner(environment->root_dir));
    if (!materialized) return std::unexpected(std::move(materialized.error()));
    return environment;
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
    // Each requirement pins an exact version, e.g. "rapidocr==" followed by kRapidocrVersion.
    // Changing a version constant therefore changes the owner description that ocr_status compares
    // with the stored manifest.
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
    // ready needs installed plus three existing paths. With a matching manifest but a deleted
    // shim, installed is true and ready is false.
    status.installed =
        python::owner_manifest_contract_match(*environment, ocr_owner(environment->root_dir));
    status.ready = status.installed && python::path_exists(environment->venv_dir) &&
                   python::path_exists(runner_path(*environment)) && python::path_exists(shim_path(*environment));
    status.runner_path = path_text(runner_path(*environment));
    status.venv_path = path_text(environment->venv_dir);
    return status;
}

ToolResult json_result(const OcrStatus& status) {
    // OrderedJson keeps insertion order, so keys appear as listed. error is always null here
    // because status_result reports a failed ocr_status as a tool error and never builds this
    // object for it.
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

std::expected<python::PythonScriptRuntimeEnvironment, std::string> ensure_ocr_runtime(
    const platform::CancellationToken* cancel) {
    // Any std::exception thrown while preparing becomes an error text, so callers only handle the
    // expected value.
    try {
        return prepare_runtime(cancel);
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("OCR runtime task failed: {}", error.what()));
    }
}

}  // namespace tools::ocr
