// Reading a request's parameters the way every method family reads them: by exact key
// from `params`, which counts as having no keys when it is not a JSON object; a value of
// another JSON kind than the one asked for counts as absent. Beside it, the -2 answers
// for params that are missing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cli-core/protocol.h"

namespace cli_core::handler {

class RequestParams {
public:
    explicit RequestParams(const std::optional<nlohmann::json>& params) : params_(params) {}

    // Whether the request carries params at all (a JSON null counts as none).
    bool present() const { return params_.has_value() && !params_->is_null(); }

    // The value of `key`, or nullptr when params is not an object or lacks the key.
    const nlohmann::json* find(std::string_view key) const;

    // A JSON string, used as it stands; any other kind counts as absent.
    std::optional<std::string> text(std::string_view key) const;

    // A non-negative JSON integer within 64 bits; -1, 2.0 and 1e3 count as absent.
    std::optional<std::uint64_t> count(std::string_view key) const;

    // The refusal text of the first of `keys` given as a blank string (a path that
    // would silently name the working directory), none when every one is absent or
    // holds more than white space.
    std::optional<std::string> blank_text_refusal(std::initializer_list<std::string_view> keys) const;

    // A JSON boolean; any other kind counts as absent.
    std::optional<bool> boolean(std::string_view key) const;

private:
    const std::optional<nlohmann::json>& params_;
};

// -2 "missing params" or "missing params.<key>".
Response missing_params(Request& request);
Response missing_param(Request& request, std::string_view key);

}  // namespace cli_core::handler
