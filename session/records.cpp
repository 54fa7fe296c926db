/*
 * Converts transcript lines to and from StoredSessionRecord, and the store's records and listing
 * entries to JSON. parse_record_line first tries a fast path that moves the fields out of the
 * parsed object. Only when that fails does it run the generic record form, whose error text says
 * what is wrong. append_record_line writes a fixed key order, which the parser accepts in any
 * order.
 */
#include "session/records.h"

#include <nlohmann/json.hpp>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/record_form.h"

namespace session {

using platform::Json;

namespace {

// The record of an object whose fields have the right kinds, moved out of it without a
// copy of the message; none when the record reader must say what is wrong.
std::optional<StoredSessionRecord> take_well_formed_record(Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto ts = value.find("ts");
    auto message = value.find("message");
    auto record_id = value.find("record_id");
    if (ts == value.end() || !ts->is_string() || message == value.end()) return std::nullopt;
    StoredSessionRecord record;
    // A null record_id counts as absent. Any other non-string sends the value to the form's read.
    if (record_id != value.end() && !record_id->is_null()) {
        if (!record_id->is_string()) return std::nullopt;
        // The fields are moved out of the parsed value, which is why `value` is taken by non-const
        // reference; the caller drops it afterwards.
        record.record_id = std::move(record_id->get_ref<std::string&>());
    }
    record.ts = std::move(ts->get_ref<std::string&>());
    // The message may be of any JSON kind here; only its presence is checked.
    record.message = std::move(*message);
    return record;
}

}  // namespace

void append_record_line(std::string& out, const StoredSessionRecord& record) {
    out += '{';
    if (record.record_id) {
        out += "\"record_id\":";
        platform::append_json(out, Json(*record.record_id));
        out += ',';
    }
    out += "\"ts\":";
    platform::append_json(out, Json(record.ts));
    out += ",\"message\":";
    platform::append_json(out, record.message);
    out += "}\n";
}

void append_transcript_line(std::string& out, const TranscriptLine& line) {
    // A damaged line is written back byte for byte, so a rewrite never loses it.
    if (line.record) return append_record_line(out, *line.record);
    out += line.damaged;
    out += '\n';
}

std::expected<StoredSessionRecord, std::string> parse_record_line(std::string_view line) {
    static const platform::JsonParseOptions options{
        platform::reject_top_level_duplicates({"record_id", "ts", "message"})};
    auto value = platform::parse_json(line, options);
    if (!value) return std::unexpected(std::move(value.error().message));
    if (auto record = take_well_formed_record(*value)) return std::move(*record);
    static constexpr platform::RecordForm form{
        "struct StoredSessionRecord",
        platform::optional_field("record_id", &StoredSessionRecord::record_id),
        platform::required_field("ts", &StoredSessionRecord::ts),
        platform::required_field("message", &StoredSessionRecord::message)};
    // This runs only for a value the fast path rejected, and gives the form's verdict and error
    // text for it.
    return form.read(*value);
}

std::optional<std::string> read_record_header_ts(std::string_view line) {
    // Used to date a listing from a line's header. The message is never read into a record, so the
    // cost stays small.
    static const platform::JsonParseOptions options{platform::reject_top_level_duplicates({"ts"})};
    auto value = platform::parse_json(line, options);
    if (!value || !value->is_object()) return std::nullopt;
    auto ts = value->find("ts");
    if (ts == value->end() || !ts->is_string()) return std::nullopt;
    return ts->get<std::string>();
}

Json to_json(const SessionRecord& record) {
    Json value = Json::object();
    value["message"] = ai::to_json(record.message);
    if (record.record_id) value["record_id"] = *record.record_id;
    value["ts"] = record.ts;
    return value;
}

Json to_json(const SessionMeta& meta) {
    return Json{{"created_at", meta.created_at},
                {"message_count", meta.message_count},
                {"session_id", meta.session_id},
                {"updated_at", meta.updated_at}};
}

}  // namespace session
