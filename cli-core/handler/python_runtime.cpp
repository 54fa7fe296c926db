#include "cli-core/handler/python_runtime.h"

#include <exception>
#include <system_error>

#include "cli-core/handler/request_params.h"

namespace cli_core::handler::python_runtime {
namespace {

using nlohmann::json;
namespace python = tools::python;

json snapshot_result(const std::optional<python::PythonRuntimePrewarmSnapshot>& snapshot) {
    return {{"snapshot", snapshot ? snapshot->to_json() : json(nullptr)}};
}

std::filesystem::path current_dir() {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : dir;
}

Response cmd_prepare(Request request) {
    std::expected<python::PythonRuntimePrewarmSnapshot, std::string> started =
        std::unexpected(std::string());
    try {
        started = python::start_python_runtime_prewarm_with_runtime_cwd(resolve_place(request));
    } catch (const std::exception& error) {
        return Response::err(std::move(request.id), kInvalidRequest,
                             std::string("prepare join failed: ") + error.what());
    }
    if (!started) return Response::err(std::move(request.id), kInvalidRequest, started.error());
    return Response::ok(std::move(request.id), snapshot_result(*started));
}

}  // namespace

python::PrewarmPlace resolve_place(const Request& request) {
    const RequestParams params(request.params);
    python::PrewarmPlace place;
    const auto cwd = params.text("cwd");
    place.cwd = cwd ? std::filesystem::path(*cwd) : current_dir();
    if (auto workspace = params.text("workspace")) place.workspace = std::move(*workspace);
    if (auto runtime_cwd = params.text("runtime_cwd")) place.runtime_cwd = std::move(*runtime_cwd);
    place.scope = python::parse_runtime_scope(params.text("runtime_scope").value_or(""));
    return place;
}

Response handle(Request request, HandlerContext /*context*/) {
    if (request.method == "python-runtime.status") {
        const auto snapshot =
            python::get_python_runtime_prewarm_snapshot_with_runtime_cwd(resolve_place(request));
        return Response::ok(std::move(request.id), snapshot_result(snapshot));
    }
    if (request.method == "python-runtime.prepare") return cmd_prepare(std::move(request));
    if (request.method == "python-runtime.abandon") {
        python::abandon_python_runtime_prewarm_with_runtime_cwd(resolve_place(request));
        return Response::ok(std::move(request.id), json{{"ok", true}});
    }
    return Response::err(std::move(request.id), kUnknownMethod,
                         "unknown python-runtime method: " + request.method);
}

}  // namespace cli_core::handler::python_runtime
