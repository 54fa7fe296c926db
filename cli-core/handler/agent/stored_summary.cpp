/*
 * Converts compaction records between the session store's type and compaction's own type, copying
 * the summary, covered count and timestamp field by field.
 */
#include "cli-core/handler/agent/stored_summary.h"

namespace cli_core::agent {

std::optional<compaction::CompactionData> load_stored_summary(const session::SessionStore& store,
                                                              std::string_view session_id) {
    auto loaded = store.load_compaction(session_id);
    // A failed read and a session without a record both give none.
    if (!loaded || !*loaded) return std::nullopt;
    const session::CompactionData& data = **loaded;
    return compaction::CompactionData{data.summary, data.covered_message_count, data.updated_at};
}

session::CompactionData to_session_record(const compaction::CompactionData& data) {
    return {data.summary, data.covered_message_count, data.updated_at};
}

}  // namespace cli_core::agent
