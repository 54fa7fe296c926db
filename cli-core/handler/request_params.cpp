/*
 * Implements RequestParams: each reader gives none or nullptr when the request has no params, and
 * otherwise defers to the platform JSON member readers; beside it are the two -2 answers for
 * missing params.
 */
#include "cli-core/handler/request_params.h"

#include "platform/json_member.h"
#include "platform/unicode.h"

namespace cli_core::handler {

const nlohmann::json* RequestParams::find(std::string_view key) const {
    // A JSON null params is still handed on to json_member.
    return params_ ? platform::json_member(*params_, key) : nullptr;
}

std::optional<std::string> RequestParams::text(std::string_view key) const {
    const std::string* value = params_ ? platform::string_member(*params_, key) : nullptr;
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<std::string> RequestParams::blank_text_refusal(
    std::initializer_list<std::string_view> keys) const {
    for (std::string_view key : keys) {
        const auto value = text(key);
        // Keys are tried in the given order and the first blank string wins; non-string values are
        // skipped. For example {"images_dir": "  "} gives "invalid params.images_dir: must not be
        // blank".
        if (value && platform::is_blank(*value)) {
            return "invalid params." + std::string(key) + ": must not be blank";
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> RequestParams::count(std::string_view key) const {
    return params_ ? platform::unsigned_member(*params_, key) : std::nullopt;
}

std::optional<bool> RequestParams::boolean(std::string_view key) const {
    return params_ ? platform::bool_member(*params_, key) : std::nullopt;
}

Response missing_params(Request& request) {
    // The request id is moved out, so the request cannot answer a second time.
    return Response::err(std::move(request.id), kInvalidRequest, "missing params");
}

Response missing_param(Request& request, std::string_view key) {
    return Response::err(std::move(request.id), kInvalidRequest,
                         "missing params." + std::string(key));
}

}  // namespace cli_core::handler
