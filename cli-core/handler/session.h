// The session.* methods: the host's interface to stored conversations (listing,
// loading, appending, editing, forking, compaction summaries, prompt history,
// deletion, record-id backfill and the migration of a legacy store).
#pragma once

#include "cli-core/handler/method_table.h"
#include "session/session_store.h"

namespace cli_core::handler {

// Answers every "session." method, unknown names with -1 "unknown session method: …".
// The methods that change files race the context's cancellation token when it has one.
Response handle_session(Request request, HandlerContext context);

// The store that a request's optional `sessions_dir` and `images_dir` name, with the
// resumption of its unfinished deletions queued; the error of a default directory that
// has no place of the user's own (see session::SessionStore::open).
[[nodiscard]] std::expected<session::SessionStore, session::SessionError> resolve_session_store(
    const std::optional<nlohmann::json>& params);

}  // namespace cli_core::handler
