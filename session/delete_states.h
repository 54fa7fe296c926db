// What a deletion request does with the tombstones before the store starts its
// processing: the session ids it names, the tombstone that already names one of them,
// and the re-arming of one that gave up.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "session/delete_controller.h"

namespace session {

// Each id trimmed, blank ones and repeats dropped, first occurrences in order.
std::vector<std::string> normalize_session_ids(const std::vector<std::string>& ids);

// The first tombstone, in listing order, that names one of `ids`, whatever its state.
[[nodiscard]] std::expected<std::optional<SessionDeleteTombstone>, DeleteError>
find_existing_tombstone(const SessionDeleteController& controller,
                        const std::vector<std::string>& ids);

// Starts a tombstone that gave up again: counters and times cleared, and "pending"
// while a transcript or compaction file of its sessions remains, else
// "secondary_pending".
[[nodiscard]] std::expected<void, DeleteError> rearm(const SessionDeleteController& controller,
                                                     SessionDeleteTombstone& tombstone);

}  // namespace session
