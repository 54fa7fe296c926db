// Turning the bytes of an HTTP body into UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// `body` decoded by a byte-order mark (UTF-8, UTF-16LE, UTF-16BE), else by the charset
// that `content_type` names (through iconv), else as UTF-8; undecodable bytes and
// unknown charsets give U+FFFD and UTF-8 respectively. Never fails.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace platform
