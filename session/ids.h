// How sessions name their files, and the ids and times of transcript records.
#pragma once

#include <string>
#include <string_view>

namespace session {

// `id` with every character other than an ASCII letter, an ASCII digit or "-" replaced
// by one "_" (characters, not bytes: "é1" gives "_1"). Image directories of
// conversations use the same mapping.
std::string sanitize_session_id(std::string_view id);

// A random UUID version 4 in hyphenated lower-case text.
std::string new_record_id();

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string now_iso();

}  // namespace session
