// The records the store writes into a transcript: new records with their images
// reduced to references, ids filled in where missing, and the warning for a line that
// does not read as a record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.h"
#include "platform/json.h"
#include "session/image_store.h"
#include "session/records.h"

namespace session {

// The transcript JSON form of `message` with the images that `images` can load back
// reduced to references.
platform::Json message_to_storage_value(const ai::Message& message, const ImageStore& images);

// A record of `message` stamped now, under `record_id`.
StoredSessionRecord new_record(std::string record_id, const ai::Message& message,
                               const ImageStore& images);

// Gives every record whose id is absent or blank a fresh id; returns how many changed.
std::size_t fill_missing_record_ids(std::vector<StoredSessionRecord>& records);
std::size_t fill_missing_record_ids(std::vector<TranscriptLine>& lines);

// Logs that line `line_number` of the session's transcript is skipped, and why.
void warn_damaged_line(std::string_view session_id, std::size_t line_number,
                       std::string_view reason);

}  // namespace session
