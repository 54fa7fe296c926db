/*
 * Request-level shorthands that wrap the request's params in a RequestParams for one lookup, plus
 * the two kInvalidRequest errors the handlers share.
 */
#include "cli-core/handler/params.h"

#include "cli-core/handler/request_params.h"

namespace cli_core::handler {

const nlohmann::json* param(const Request& request, std::string_view key) {
    return RequestParams(request.params).find(key);
}

std::optional<std::string> string_param(const Request& request, std::string_view key) {
    return RequestParams(request.params).text(key);
}

std::optional<bool> bool_param(const Request& request, std::string_view key) {
    return RequestParams(request.params).boolean(key);
}

// Both error helpers move the id out of the request, so the caller must return their response and
// not reuse request.id.
Response missing_params(Request& request) {
    return Response::err(std::move(request.id), kInvalidRequest, "missing params");
}

Response missing_param(Request& request, std::string_view key) {
    return Response::err(std::move(request.id), kInvalidRequest,
                         "missing params." + std::string(key));
}

}  // namespace cli_core::handler
