#include "cli-core/handler/params.h"

namespace cli_core::handler {

const nlohmann::json* param(const Request& request, std::string_view key) {
    if (!request.params || !request.params->is_object()) return nullptr;
    const auto found = request.params->find(key);
    return found == request.params->end() ? nullptr : &*found;
}

std::optional<std::string> string_param(const Request& request, std::string_view key) {
    const nlohmann::json* value = param(request, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> bool_param(const Request& request, std::string_view key) {
    const nlohmann::json* value = param(request, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

Response missing_params(Request& request) {
    return Response::err(std::move(request.id), kInvalidRequest, "missing params");
}

Response missing_param(Request& request, std::string_view key) {
    return Response::err(std::move(request.id), kInvalidRequest,
                         "missing params." + std::string(key));
}

}  // namespace cli_core::handler
