/*
 * Converts delete tombstones between file text, parsed structs and the JSON status reported for
 * them. tombstone_file_text writes fields in a fixed order and leaves out unset optional ones.
 * parse_tombstone reads the same names back through a RecordReader, rejecting duplicate keys and
 * tombstone ids that are not plain. to_status maps either a parsed or a damaged tombstone to the
 * status shape. to_json then emits that shape, with the state name taken from the same table used
 * for reading, or "damaged".
 */
#include "session/tombstone.h"

#include <nlohmann/json.hpp>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/record_form.h"
#include "platform/time_format.h"
#include "session/ids.h"

namespace session {
namespace {

using platform::Json;

// Indexed by the enum's numeric value, so this order must match SessionDeleteState's declaration;
// the same table serves writing and reading.
constexpr std::string_view kStateNames[] = {"pending", "primary_deleted", "secondary_pending",
                                            "cleanup_failed", "purged"};

// Templated so the same fields go into both the plain Json used for status and the OrderedJson
// used for files. Absent members are left out, so an empty patch becomes {}.
template <class JsonType>
JsonType to_json(const ChannelPatchSummary& patch) {
    JsonType value = JsonType::object();
    if (patch.channel) value["channel"] = *patch.channel;
    if (patch.channel_ref) value["channel_ref"] = *patch.channel_ref;
    return value;
}

}  // namespace

std::string_view delete_state_text(SessionDeleteState state) {
    // Looks up the name by casting the state to its numeric value.
    return kStateNames[static_cast<std::size_t>(state)];
}

SessionDeleteStatus to_status(const SessionDeleteTombstone& tombstone) {
    return {tombstone.tombstone_id, tombstone.session_ids,  tombstone.linked_session_id,
            tombstone.state,        tombstone.requested_at, tombstone.retry_count,
            tombstone.last_error,   tombstone.next_retry_at, tombstone.channel_patch,
            tombstone.purged_at};
}

SessionDeleteStatus to_status(const DamagedTombstone& tombstone) {
    // A damaged tombstone carries only its id and the error text. All other fields keep their
    // defaults, and damaged marks the status.
    SessionDeleteStatus status;
    status.tombstone_id = tombstone.tombstone_id;
    status.last_error = tombstone.error;
    status.damaged = true;
    return status;
}

// Optional fields appear only when set. A damaged status reports "damaged" in place of a state
// name.
Json to_json(const SessionDeleteStatus& status) {
    Json value = Json::object();
    if (status.channel_patch) value["channel_patch"] = to_json<Json>(*status.channel_patch);
    if (status.last_error) value["last_error"] = *status.last_error;
    if (status.linked_session_id) value["linked_session_id"] = *status.linked_session_id;
    if (status.next_retry_at) value["next_retry_at"] = *status.next_retry_at;
    if (status.purged_at) value["purged_at"] = *status.purged_at;
    value["requested_at"] = status.requested_at;
    value["retry_count"] = status.retry_count;
    value["session_ids"] = status.session_ids;
    value["state"] = status.damaged ? "damaged" : delete_state_text(status.state);
    value["tombstone_id"] = status.tombstone_id;
    return value;
}

platform::ReadResult<SessionDeleteState> read_json(const Json& value,
                                                   std::type_identity<SessionDeleteState>) {
    // Maps a JSON value through the same kStateNames table used for writing.
    return platform::read_enum<SessionDeleteState>(value, kStateNames);
}

platform::ReadResult<ChannelPatchSummary> read_json(const Json& value,
                                                    std::type_identity<ChannelPatchSummary>) {
    // Both patch fields are optional, and the form is built once as a static.
    static constexpr platform::RecordForm form{
        "struct ChannelPatchSummary",
        platform::optional_field("channel", &ChannelPatchSummary::channel),
        platform::optional_field("channel_ref", &ChannelPatchSummary::channel_ref)};
    return form.read(value);
}

std::string tombstone_file_text(const SessionDeleteTombstone& tombstone) {
    // Fields go in a fixed order. abandon_scratch is always written; the optional ones only when
    // set.
    platform::OrderedJson file = platform::OrderedJson::object();
    file["schema_version"] = tombstone.schema_version;
    file["tombstone_id"] = tombstone.tombstone_id;
    file["session_ids"] = tombstone.session_ids;
    if (tombstone.linked_session_id) file["linked_session_id"] = *tombstone.linked_session_id;
    file["state"] = delete_state_text(tombstone.state);
    file["requested_at"] = tombstone.requested_at;
    file["retry_count"] = tombstone.retry_count;
    if (tombstone.last_error) file["last_error"] = *tombstone.last_error;
    if (tombstone.next_retry_at) file["next_retry_at"] = *tombstone.next_retry_at;
    file["abandon_scratch"] = tombstone.abandon_scratch;
    if (tombstone.scratch_root) file["scratch_root"] = *tombstone.scratch_root;
    if (tombstone.channel_patch) {
        file["channel_patch"] = to_json<platform::OrderedJson>(*tombstone.channel_patch);
    }
    if (tombstone.purged_at) file["purged_at"] = *tombstone.purged_at;
    return platform::write_json_pretty(file);
}

std::expected<SessionDeleteTombstone, std::string> parse_tombstone(std::string_view text) {
    // A duplicate key anywhere fails the parse, and the parser's message becomes the string error.
    static const platform::JsonParseOptions options{platform::reject_all_duplicates()};
    auto value = platform::parse_json(text, options);
    if (!value) return std::unexpected(std::move(value.error().message));
    static constexpr std::string_view fields[] = {
        "schema_version", "tombstone_id",  "session_ids",     "linked_session_id",
        "state",          "requested_at",  "retry_count",     "last_error",
        "next_retry_at",  "abandon_scratch", "scratch_root",  "channel_patch",
        "purged_at"};
    // Every field is read first; finish then reports whether all reads succeeded, and the id check
    // below runs only after it.
    platform::RecordReader reader(*value, "struct SessionDeleteTombstone", fields);
    SessionDeleteTombstone tombstone;
    reader.required("schema_version", tombstone.schema_version);
    reader.required("tombstone_id", tombstone.tombstone_id);
    reader.required("session_ids", tombstone.session_ids);
    reader.optional("linked_session_id", tombstone.linked_session_id);
    reader.required("state", tombstone.state);
    reader.required("requested_at", tombstone.requested_at);
    reader.required("retry_count", tombstone.retry_count);
    reader.optional("last_error", tombstone.last_error);
    reader.optional("next_retry_at", tombstone.next_retry_at);
    // A missing abandon_scratch takes its default instead of failing.
    reader.defaulted("abandon_scratch", tombstone.abandon_scratch);
    reader.optional("scratch_root", tombstone.scratch_root);
    reader.optional("channel_patch", tombstone.channel_patch);
    reader.optional("purged_at", tombstone.purged_at);
    if (auto read = reader.finish(); !read) return std::unexpected(std::move(read.error()));
    // A tombstone id that is not plain fails with an invalid-value message quoting the id as JSON.
    if (!is_plain_id(tombstone.tombstone_id)) {
        return std::unexpected(platform::invalid_value_message(
            platform::describe_json_value(Json(tombstone.tombstone_id)), "a plain tombstone id"));
    }
    return tombstone;
}

// Platform clock time in Unix milliseconds, cast to unsigned.
std::uint64_t now_ms() { return static_cast<std::uint64_t>(platform::now_unix_millis()); }

}  // namespace session
