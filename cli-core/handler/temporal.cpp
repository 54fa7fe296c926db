#include "cli-core/handler/temporal.h"

#include <nlohmann/json.hpp>

#include <array>

#include "cli-core/handler/request_params.h"
#include "platform/record_reader.h"
#include "temporal/reference_time.h"
#include "temporal/resolve.h"

namespace cli_core::handler::temporal {
namespace {

struct ResolveParams {
    std::string text;
    std::string reference_time;
    std::string timezone;
    std::optional<std::string> locale_hint;
};

// An object by field names, or an array of three or four elements.
platform::ReadResult<ResolveParams> read_params(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 4> kFields = {"text", "reference_time",
                                                                "timezone", "locale_hint"};
    platform::RecordReader record(value, "struct ResolveParams", kFields);
    ResolveParams params;
    record.required("text", params.text);
    record.required("reference_time", params.reference_time);
    record.required("timezone", params.timezone);
    record.defaulted("locale_hint", params.locale_hint);
    return record.finish(std::move(params));
}

}  // namespace

Response handle(Request request) {
    if (request.method != "temporal.resolve")
        return Response::err(std::move(request.id), kUnknownMethod,
                             "unknown temporal method: " + request.method);
    if (!request.params) return missing_params(request);
    const auto params = read_params(*request.params);
    if (!params)
        return Response::err(std::move(request.id), kInvalidRequest,
                             "invalid temporal.resolve params");
    const auto reference = ::temporal::fixed_offset_datetime(params->timezone, params->reference_time);
    if (!reference) return Response::err(std::move(request.id), kInvalidRequest, reference.error());
    const auto language = ::temporal::parse_locale_hint(params->locale_hint);
    return Response::ok(std::move(request.id),
                        ::temporal::to_json(::temporal::resolve_temporal(
                            params->text, *reference, params->timezone, language)));
}

}  // namespace cli_core::handler::temporal
