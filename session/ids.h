// How sessions name their files, and the ids and times of transcript records.
#pragma once

#include <string>
#include <string_view>

namespace session {

// `id` with every character other than an ASCII letter, an ASCII digit or "-" replaced
// by one "_" (characters, not bytes: "é1" gives "_1"). Image directories of
// conversations use the same mapping.
std::string sanitize_session_id(std::string_view id);

// An ASCII letter, an ASCII digit, ".", "_" or "-".
bool is_plain_id_character(char c);

// Plain characters only, not empty, not "." or "..": an id that can stand as a file
// name without naming another directory.
bool is_plain_id(std::string_view id);

// `id` taken character by character (not byte by byte): an ASCII character for which
// `keep` holds stays, every other character becomes one `replacement`.
std::string map_id_characters(std::string_view id, bool (*keep)(char), char replacement);

// A random UUID version 4 in hyphenated lower-case text.
std::string new_record_id();

// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string now_iso();

}  // namespace session
