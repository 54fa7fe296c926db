// "agent.compact": summarises the older part of a stored session with the model and
// stores the summary as the session's compaction record.
#pragma once

#include "cli-core/handler/method_table.h"

namespace cli_core::agent {

// Writes exactly one line: the reply {"id", "result": {"compacted_message_count",
// "recent_message_count", "session_id", "summary_length"}} or an error reply. A stored
// record that already covers more messages than the new result folds is kept. The
// request's token ends the summary request: a cancelled compaction answers -3 "request
// cancelled" and writes nothing.
void handle_compact(Request request, handler::AgentContext context);

}  // namespace cli_core::agent
