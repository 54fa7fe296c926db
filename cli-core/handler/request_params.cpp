#include "cli-core/handler/request_params.h"

#include "platform/unicode.h"

namespace cli_core::handler {

const nlohmann::json* RequestParams::find(std::string_view key) const {
    if (!params_ || !params_->is_object()) return nullptr;
    auto found = params_->find(key);
    return found == params_->end() ? nullptr : &*found;
}

std::optional<std::string> RequestParams::text(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> RequestParams::blank_text_refusal(
    std::initializer_list<std::string_view> keys) const {
    for (std::string_view key : keys) {
        const auto value = text(key);
        if (value && platform::is_blank(*value)) {
            return "invalid params." + std::string(key) + ": must not be blank";
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> RequestParams::count(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<bool> RequestParams::boolean(std::string_view key) const {
    const nlohmann::json* value = find(key);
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
