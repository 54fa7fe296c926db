/*
 * Maps ids onto text that can serve as a file name, and supplies record ids and timestamps.
 * `map_id_characters` decodes the id one character at a time, so a multi-byte character yields a
 * single replacement. `sanitize_session_id` runs it with the narrow letter, digit and hyphen test.
 * `is_plain_id` accepts a wider set that adds "." and "_", but rejects the names "." and "..".
 */
#include "session/ids.h"

#include <algorithm>

#include "platform/time_format.h"
#include "platform/unicode.h"
#include "platform/uuid.h"

namespace session {
namespace {

bool keeps_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool is_plain_id_character(char c) { return keeps_character(c) || c == '.' || c == '_'; }

bool is_plain_id(std::string_view id) {
    return !id.empty() && id != "." && id != ".." &&
           std::all_of(id.begin(), id.end(), is_plain_id_character);
}

std::string map_id_characters(std::string_view id, bool (*keep)(char), char replacement) {
    std::string mapped;
    mapped.reserve(id.size());
    for (std::size_t pos = 0; pos < id.size();) {
        const platform::DecodedChar decoded = platform::decode_char(id, pos);
        mapped.push_back(decoded.length == 1 && keep(id[pos]) ? id[pos] : replacement);
        pos += decoded.length;
    }
    return mapped;
}

std::string sanitize_session_id(std::string_view id) { return map_id_characters(id, keeps_character, '_'); }

std::string new_record_id() { return platform::new_uuid_v4(); }

std::string now_iso() { return platform::now_rfc3339_millis(); }

}  // namespace session
