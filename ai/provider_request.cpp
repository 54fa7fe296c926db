/*
 * Builds the shared parts of a provider's HTTP request: the JSON POST, the temperature value and
 * the caller's extra headers.
 */
#include "ai/provider_request.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/json_writer.h"

namespace ai {

platform::HttpRequest json_post(std::string url, platform::HeaderMap headers,
                                const platform::Json& body) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = platform::write_json(body);
    return request;
}

platform::Json temperature_json(float temperature) {
    double widened = temperature;
    // NaN or infinity becomes JSON null. A finite value keeps the float's exact value, so 0.7f is
    // sent as about 0.69999998807907.
    if (!std::isfinite(widened)) return nullptr;
    return widened;
}

void add_extra_headers(platform::HeaderMap& headers,
                       const std::optional<std::map<std::string, std::string>>& extra) {
    if (!extra) return;
    for (const auto& [name, value] : *extra) {
        // Invalid pairs are dropped silently; names are visited in the map's sorted order.
        if (platform::is_valid_header_name(name) && platform::is_valid_header_value(value))
            headers.set(name, value);
    }
}

}  // namespace ai
