/*
 * Builds the records a transcript stores and repairs their ids. A message becomes JSON through
 * ai::to_json, and dehydrate_image_refs turns the images that the image store can load back into
 * references. The record is then stamped with now_iso under the given id. Both
 * fill_missing_record_ids overloads share one helper, so a vector of records and a vector of
 * transcript lines follow the same id rule.
 */
#include "session/transcript.h"

#include "platform/log.h"
#include "platform/unicode.h"
#include "session/ids.h"
#include "session/image_refs.h"

namespace session {
namespace {

// An id that is present and not blank is kept. A missing or blank id is replaced, and true is
// returned so the caller counts it.
bool fill_missing_record_id(StoredSessionRecord& record) {
    if (record.record_id && !platform::is_blank(*record.record_id)) return false;
    record.record_id = new_record_id();
    return true;
}

}  // namespace

platform::Json message_to_storage_value(const ai::Message& message, const ImageStore& images) {
    platform::Json value = ai::to_json(message);
    dehydrate_image_refs(value, images);
    return value;
}

StoredSessionRecord new_record(std::string record_id, const ai::Message& message,
                               const ImageStore& images) {
    return {std::move(record_id), now_iso(), message_to_storage_value(message, images)};
}

std::size_t fill_missing_record_ids(std::vector<StoredSessionRecord>& records) {
    std::size_t filled = 0;
    for (StoredSessionRecord& record : records) filled += fill_missing_record_id(record) ? 1 : 0;
    return filled;
}

std::size_t fill_missing_record_ids(std::vector<TranscriptLine>& lines) {
    std::size_t filled = 0;
    // A line that holds no record counts zero, because the && stops before the helper is reached.
    for (TranscriptLine& line : lines) filled += line.record && fill_missing_record_id(*line.record) ? 1 : 0;
    return filled;
}

void warn_damaged_line(std::string_view session_id, std::size_t line_number,
                       std::string_view reason) {
    const std::string number = std::to_string(line_number);
    platform::log_event(platform::LogLevel::warn, "session", "skipping a damaged transcript line",
                        {{"session_id", session_id}, {"line", number}, {"error", reason}});
}

}  // namespace session
