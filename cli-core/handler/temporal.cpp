/*
 * Answers temporal.resolve: the params are read through a record form, a fixed-offset reference
 * time is built from the timezone and reference time, and the text is resolved against it with an
 * optional locale and returned as JSON. Absent params, a failed read and an unreadable reference
 * time each become an error response.
 */
#include "cli-core/handler/temporal.h"

#include <nlohmann/json.hpp>

#include "cli-core/handler/request_params.h"
#include "platform/record_form.h"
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
    // Static constexpr, so the field table is built once: text, reference_time and timezone are
    // required, and locale_hint may be absent.
    static constexpr platform::RecordForm form{
        "struct ResolveParams", platform::required_field("text", &ResolveParams::text),
        platform::required_field("reference_time", &ResolveParams::reference_time),
        platform::required_field("timezone", &ResolveParams::timezone),
        platform::defaulted_field("locale_hint", &ResolveParams::locale_hint)};
    return form.read(value);
}

}  // namespace

Response handle(Request request) {
    if (request.method != "temporal.resolve")
        return Response::err(std::move(request.id), kUnknownMethod,
                             "unknown temporal method: " + request.method);
    if (!request.params) return missing_params(request);
    const auto params = read_params(*request.params);
    // Every read failure yields this one generic message; the form's own error detail is not
    // passed on.
    if (!params)
        return Response::err(std::move(request.id), kInvalidRequest,
                             "invalid temporal.resolve params");
    const auto reference = ::temporal::fixed_offset_datetime(params->timezone, params->reference_time);
    // Unlike the params error, the time parser's own error text becomes the response message.
    if (!reference) return Response::err(std::move(request.id), kInvalidRequest, reference.error());
    const auto language = ::temporal::parse_locale_hint(params->locale_hint);
    return Response::ok(std::move(request.id),
                        ::temporal::to_json(::temporal::resolve_temporal(
                            params->text, *reference, params->timezone, language)));
}

}  // namespace cli_core::handler::temporal
