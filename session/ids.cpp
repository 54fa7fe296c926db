#include "session/ids.h"

#include "platform/time_format.h"
#include "platform/unicode.h"
#include "platform/uuid.h"

namespace session {
namespace {

bool keeps_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string sanitize_session_id(std::string_view id) {
    std::string sanitized;
    sanitized.reserve(id.size());
    for (std::size_t pos = 0; pos < id.size();) {
        const platform::DecodedChar decoded = platform::decode_char(id, pos);
        sanitized.push_back(decoded.length == 1 && keeps_character(id[pos]) ? id[pos] : '_');
        pos += decoded.length;
    }
    return sanitized;
}

std::string new_record_id() { return platform::new_uuid_v4(); }

std::string now_iso() { return platform::now_rfc3339_millis(); }

}  // namespace session
