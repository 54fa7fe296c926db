/*
 * Converts CompactionData to and from its file text and into a JSON value. The file writer uses
 * OrderedJson so keys keep insertion order, and it omits updated_at when unset. The reader parses
 * with a rule against repeated top-level keys, then maps fields through a RecordForm in which
 * summary and covered_message_count are required and updated_at is optional. to_json builds a
 * plain Json value with the same keys.
 */
#include "session/compaction_data.h"

#include <nlohmann/json.hpp>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/record_form.h"

namespace session {

std::string compaction_file_text(const CompactionData& data) {
    platform::OrderedJson file = platform::OrderedJson::object();
    file["summary"] = data.summary;
    file["covered_message_count"] = data.covered_message_count;
    if (data.updated_at) file["updated_at"] = *data.updated_at;
    return platform::write_json_pretty(file);
}

std::expected<CompactionData, std::string> parse_compaction_file(std::string_view text) {
    static const platform::JsonParseOptions options{
        platform::reject_top_level_duplicates({"summary", "covered_message_count", "updated_at"})};
    auto value = platform::parse_json(text, options);
    if (!value) return std::unexpected(std::move(value.error().message));
    static constexpr platform::RecordForm form{
        "struct CompactionData", platform::required_field("summary", &CompactionData::summary),
        platform::required_field("covered_message_count", &CompactionData::covered_message_count),
        platform::optional_field("updated_at", &CompactionData::updated_at)};
    return form.read(*value);
}

platform::Json to_json(const CompactionData& data) {
    platform::Json value = {{"covered_message_count", data.covered_message_count},
                            {"summary", data.summary}};
    if (data.updated_at) value["updated_at"] = *data.updated_at;
    return value;
}

}  // namespace session
