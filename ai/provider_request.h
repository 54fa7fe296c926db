// Pieces of the HTTP request that a provider builds for one call.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/json.h"

namespace ai {

// A POST of `body` as compact JSON text.
platform::HttpRequest json_post(std::string url, platform::HeaderMap headers,
                                const platform::Json& body);

// A temperature widened to double, or null when not finite.
platform::Json temperature_json(float temperature);

// Adds the `extra` headers whose name and value are valid HTTP, replacing any of the
// same name; others are skipped.
void add_extra_headers(platform::HeaderMap& headers,
                       const std::optional<std::map<std::string, std::string>>& extra);

}  // namespace ai
