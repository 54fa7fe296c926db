// A session's stored compaction record in the form compaction works with.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "compaction/compact.h"
#include "session/compaction_data.h"
#include "session/session_store.h"

namespace cli_core::agent {

// The session's record; none when it has none or it cannot be read.
std::optional<compaction::CompactionData> load_stored_summary(const session::SessionStore& store,
                                                              std::string_view session_id);

session::CompactionData to_session_record(const compaction::CompactionData& data);

}  // namespace cli_core::agent
