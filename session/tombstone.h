// Deletion tombstones: the on-disk record of one deletion job, and the view of it that
// callers get.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/json.h"
#include "platform/record_reader.h"

namespace session {

enum class SessionDeleteState { Pending, PrimaryDeleted, SecondaryPending, CleanupFailed, Purged };

// "pending", "primary_deleted", "secondary_pending", "cleanup_failed", "purged".
std::string_view delete_state_text(SessionDeleteState state);

// Host bookkeeping kept with a deletion; the store never acts on it.
struct ChannelPatchSummary {
    std::optional<std::string> channel;
    std::optional<std::string> channel_ref;
    bool operator==(const ChannelPatchSummary&) const = default;
};

struct SessionDeleteTombstone {
    std::uint32_t schema_version = 1;
    std::string tombstone_id;
    std::vector<std::string> session_ids;
    std::optional<std::string> linked_session_id;
    SessionDeleteState state = SessionDeleteState::Pending;
    std::uint64_t requested_at = 0;
    std::uint32_t retry_count = 0;
    std::optional<std::string> last_error;
    std::optional<std::uint64_t> next_retry_at;
    bool abandon_scratch = false;
    std::optional<std::string> scratch_root;
    std::optional<ChannelPatchSummary> channel_patch;
    std::optional<std::uint64_t> purged_at;
    bool operator==(const SessionDeleteTombstone&) const = default;
};

// A tombstone file that could not be read: its name without ".json" and why.
struct DamagedTombstone {
    std::string tombstone_id;
    std::string error;
};

// What callers see of a tombstone: all but schema_version, abandon_scratch, scratch_root.
// A damaged tombstone file is listed with state "damaged", its reader's error as
// `last_error` and no session ids.
struct SessionDeleteStatus {
    std::string tombstone_id;
    std::vector<std::string> session_ids;
    std::optional<std::string> linked_session_id;
    SessionDeleteState state = SessionDeleteState::Pending;
    std::uint64_t requested_at = 0;
    std::uint32_t retry_count = 0;
    std::optional<std::string> last_error;
    std::optional<std::uint64_t> next_retry_at;
    std::optional<ChannelPatchSummary> channel_patch;
    std::optional<std::uint64_t> purged_at;
    bool damaged = false;
    bool operator==(const SessionDeleteStatus&) const = default;
};

// What a caller asks to delete.
struct SessionDeleteIntentInput {
    std::vector<std::string> session_ids;
    std::optional<std::string> linked_session_id;  // deleted with them, also kept apart
    std::optional<ChannelPatchSummary> channel_patch;
    bool abandon_scratch = false;
    std::optional<std::string> scratch_root;
};

SessionDeleteStatus to_status(const SessionDeleteTombstone& tombstone);
SessionDeleteStatus to_status(const DamagedTombstone& tombstone);

// Sorted keys, absent optional fields left out.
platform::Json to_json(const SessionDeleteStatus& status);

// The tombstone file's text: pretty, two-space indent, keys in field order, absent
// optional fields left out, no final line feed.
std::string tombstone_file_text(const SessionDeleteTombstone& tombstone);

// The tombstone file's text (parsed with every repeated key refused) as a tombstone,
// or the JSON reader's message. A tombstone id must be a plain id (see session/ids.h),
// since it names the tombstone's file.
[[nodiscard]] std::expected<SessionDeleteTombstone, std::string> parse_tombstone(
    std::string_view text);

platform::ReadResult<SessionDeleteState> read_json(const platform::Json& value,
                                                   std::type_identity<SessionDeleteState>);
platform::ReadResult<ChannelPatchSummary> read_json(const platform::Json& value,
                                                    std::type_identity<ChannelPatchSummary>);

// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_ms();

}  // namespace session
