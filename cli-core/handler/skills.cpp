/*
 * Routes the two skill methods by exact name; both commands resolve discovery options from the
 * request params and serialize skills through skill_json, whose flag chooses whether content is
 * included.
 */
#include "cli-core/handler/skills.h"

#include "cli-core/handler/request_params.h"
#include "skills/discovery.h"
#include "skills/skill_json.h"

namespace cli_core::handler::skills_methods {
namespace {

using nlohmann::json;

Response cmd_discover(Request request) {
    // The listing passes false to skill_json for every entry, so no content is sent, and "total"
    // is the size of the discovered list.
    const auto found =
        ::skills::discover_skills_with_mode(::skills::resolve_options(request.params), false);
    json list = json::array();
    for (const ::skills::Skill& skill : found) list.push_back(::skills::skill_json(skill, false));
    return Response::ok(std::move(request.id), json{{"skills", std::move(list)}, {"total", found.size()}});
}

Response cmd_get(Request request) {
    const auto name = RequestParams(request.params).text("name");
    // A missing or non-text name stops here with the standard missing-parameter error.
    if (!name) return missing_param(request, "name");
    const auto skill = ::skills::get_skill(::skills::resolve_options(request.params), *name);
    // An unknown name is an invalid-request error naming the skill, not an empty success.
    if (!skill) {
        return Response::err(std::move(request.id), kInvalidRequest, "skill not found: " + *name);
    }
    return Response::ok(std::move(request.id), ::skills::skill_json(*skill, true));
}

}  // namespace

Response handle(Request request, HandlerContext /*context*/) {
    if (request.method == "skills.discover") return cmd_discover(std::move(request));
    if (request.method == "skills.get") return cmd_get(std::move(request));
    return Response::err(std::move(request.id), kUnknownMethod,
                         "unknown skills method: " + request.method);
}

}  // namespace cli_core::handler::skills_methods
