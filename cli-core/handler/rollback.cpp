/*
 * Answers the backup.* methods by exact name. begin-turn and rollback read turn_id and workspace
 * through turn_params and open the workspace's backup session with ensure_backup. list-turns only
 * looks up a session that already exists through backups->find, and answers an empty list when
 * there is none. Successes and store failures are logged under kLogTarget; store failures are
 * answered with the handling-failed code, while a refusal from begin_turn is answered as an
 * invalid request.
 */
#include "cli-core/handler/rollback.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "cli-core/handler/request_params.h"
#include "platform/log.h"
#include "tools/backup/path_hash.h"

namespace cli_core::handler::rollback {
namespace {

constexpr std::string_view kLogTarget = "cli_core::rollback";

// The turn id and the workspace of begin-turn and rollback, or the -2 answer.
struct TurnParams {
    std::string turn_id;
    std::string workspace;
};

// Checks run in order: params, then turn_id, then workspace, and only the first gap is reported. A
// value that is not a string counts as missing.
std::expected<TurnParams, Response> turn_params(Request& request) {
    if (!request.params) return std::unexpected(missing_params(request));
    const RequestParams params(request.params);
    std::optional<std::string> turn_id = params.text("turn_id");
    if (!turn_id) return std::unexpected(missing_param(request, "turn_id"));
    std::optional<std::string> workspace = params.text("workspace");
    if (!workspace) return std::unexpected(missing_param(request, "workspace"));
    return TurnParams{std::move(*turn_id), std::move(*workspace)};
}

nlohmann::json path_texts(const std::vector<std::filesystem::path>& paths) {
    nlohmann::json texts = nlohmann::json::array();
    // Each path is turned into text by path_text, so the answer holds strings in the order the
    // session gave them.
    for (const auto& path : paths) texts.push_back(tools::backup::path_text(path));
    return texts;
}

nlohmann::json skipped_paths(const std::vector<tools::backup::SkippedPath>& skipped) {
    nlohmann::json entries = nlohmann::json::array();
    // Each skipped path becomes an object pairing its text with the reason the session gave.
    for (const auto& entry : skipped) {
        entries.push_back(
            {{"path", tools::backup::path_text(entry.path)}, {"reason", entry.reason}});
    }
    return entries;
}

Response handle_begin_turn(Request request, const SecurityContext& security) {
    auto params = turn_params(request);
    if (!params) return std::move(params.error());
    // ensure_backup may open a session for a workspace that has none yet; a null result means it
    // could not.
    const auto session = security.ensure_backup(params->workspace);
    if (!session) {
        return Response::err(std::move(request.id), kHandlingFailed,
                             "failed to initialize backup manager");
    }
    // The session's refusal text is passed on unchanged as an invalid-request answer.
    if (auto begun = session->begin_turn(params->turn_id); !begun)
        return Response::err(std::move(request.id), kInvalidRequest, begun.error().text);
    platform::log_event(platform::LogLevel::info, kLogTarget, "backup: turn started",
                        {{"turn_id", params->turn_id}});
    return Response::ok(std::move(request.id), nlohmann::json{{"ok", true}});
}

Response handle_list_turns(Request request, const SecurityContext& security) {
    const std::optional<std::string> workspace = RequestParams(request.params).text("workspace");
    // A missing or non-string workspace, or one with no session, answers an empty list rather than
    // an error, and no session is created.
    const auto session = workspace ? security.backups->find(*workspace) : nullptr;
    if (!session) {
        return Response::ok(std::move(request.id),
                            nlohmann::json{{"turns", nlohmann::json::array()}});
    }
    auto turns = session->list_turns();
    // A listing failure is both logged at warn level and answered with its text.
    if (!turns) {
        platform::log_event(platform::LogLevel::warn, kLogTarget, "backup: list-turns failed",
                            {{"error", turns.error().text}});
        return Response::err(std::move(request.id), kHandlingFailed,
                             "list-turns failed: " + turns.error().text);
    }
    return Response::ok(std::move(request.id), nlohmann::json{{"turns", *turns}});
}

Response handle_rollback(Request request, const SecurityContext& security) {
    auto params = turn_params(request);
    if (!params) return std::move(params.error());
    const auto session = security.ensure_backup(params->workspace);
    // The same ensure_backup as begin-turn, so a rollback can open a session, but a failure here
    // gets a different message.
    if (!session) {
        return Response::err(std::move(request.id), kHandlingFailed, "no backup session active");
    }
    auto result = session->restore_to_turn(params->turn_id);
    if (!result) {
        platform::log_event(platform::LogLevel::warn, kLogTarget, "backup: rollback failed",
                            {{"turn_id", params->turn_id}, {"error", result.error().text}});
        return Response::err(std::move(request.id), kHandlingFailed,
                             "rollback failed: " + result.error().text);
    }
    // Counts go into the log as decimal strings, e.g. two restored files log "restored": "2".
    platform::log_event(platform::LogLevel::info, kLogTarget, "backup: rollback complete",
                        {{"turn_id", params->turn_id},
                         {"restored", std::to_string(result->restored.size())},
                         {"removed", std::to_string(result->removed.size())},
                         {"rolled_back", std::to_string(result->rolled_back_turns.size())},
                         {"skipped", std::to_string(result->skipped.size())}});
    // rolled_back_turns goes out as it is; the path lists go through path_text.
    return Response::ok(std::move(request.id),
                        nlohmann::json{{"removed", path_texts(result->removed)},
                                       {"restored", path_texts(result->restored)},
                                       {"rolled_back_turns", result->rolled_back_turns},
                                       {"skipped", skipped_paths(result->skipped)}});
}

}  // namespace

Response handle(Request request, HandlerContext context) {
    // Dereferenced without a check; this handler needs a security context whose backups field is
    // set.
    const SecurityContext& security = *context.security;
    const std::string& method = request.method;
    if (method == "backup.begin-turn") return handle_begin_turn(std::move(request), security);
    if (method == "backup.list-turns") return handle_list_turns(std::move(request), security);
    if (method == "backup.rollback") return handle_rollback(std::move(request), security);
    return Response::err(std::move(request.id), kUnknownMethod, "unknown backup method: " + method);
}

}  // namespace cli_core::handler::rollback
