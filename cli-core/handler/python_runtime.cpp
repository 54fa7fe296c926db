/*
 * Routes python-runtime.* requests by exact name. Each method resolves its PrewarmPlace from the
 * params with resolve_place and calls the matching tools/python function; status and prepare
 * answer {"snapshot": ...}, and abandon answers {"ok": true}.
 */
#include "cli-core/handler/python_runtime.h"

#include <exception>

#include "cli-core/handler/request_params.h"
#include "cli-core/handler/tool.h"

namespace cli_core::handler::python_runtime {
namespace {

using nlohmann::json;
namespace python = tools::python;

json snapshot_result(const std::optional<python::PythonRuntimePrewarmSnapshot>& snapshot) {
    // "snapshot" is JSON null when there is no preparation for the place.
    return {{"snapshot", snapshot ? snapshot->to_json() : json(nullptr)}};
}

Response cmd_prepare(Request request) {
    // Starts as an error because the assignment happens inside the try; on success it is
    // overwritten.
    std::expected<python::PythonRuntimePrewarmSnapshot, std::string> started =
        std::unexpected(std::string());
    try {
        started = python::start_python_runtime_prewarm_with_runtime_cwd(resolve_place(request));
    } catch (const std::exception& error) {
        return Response::err(std::move(request.id), kInvalidRequest,
                             std::string("prepare join failed: ") + error.what());
    }
    // A start that reports an error is answered with that text alone, without the prefix.
    if (!started) return Response::err(std::move(request.id), kInvalidRequest, started.error());
    return Response::ok(std::move(request.id), snapshot_result(*started));
}

}  // namespace

python::PrewarmPlace resolve_place(const Request& request) {
    python::PrewarmPlace place;
    place.cwd = tool::resolve_cwd(request);
    if (auto workspace = tool::resolve_workspace(request)) place.workspace = std::move(*workspace);
    if (auto runtime_cwd = tool::resolve_runtime_cwd(request)) place.runtime_cwd = std::move(*runtime_cwd);
    // A missing or non-string runtime_scope is parsed as the empty text.
    place.scope = python::parse_runtime_scope(
        RequestParams(request.params).text("runtime_scope").value_or(""));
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
