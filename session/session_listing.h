// The session listing: the transcripts of a sessions directory, the listing entry of
// each, its pages, and the record-id backfill over many sessions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/file_contents.h"
#include "platform/json.h"
#include "session/error.h"
#include "session/records.h"

namespace session {

class SessionStore;

// One "*.jsonl" entry of a sessions directory: the name without every trailing
// ".jsonl" (invalid UTF-8 replaced), and its full path.
struct TranscriptEntry {
    std::string session_id;
    std::filesystem::path path;
};

// The transcript entries of `dir` in listing order (their kind not looked at); none
// when `dir` does not exist. Fails with an errno.
[[nodiscard]] std::expected<std::vector<TranscriptEntry>, int> list_transcripts(
    const std::filesystem::path& dir);

// The listing entry of one transcript: its lines counted whatever they hold (a damaged
// line is still a line of the session), the first one's "ts" as the creation time.
// Fails with what keeps the file from being read as a transcript.
[[nodiscard]] std::expected<SessionMeta, platform::FileReadError> scan_transcript(
    const std::filesystem::path& path, std::string session_id);

// Whether a transcript that cannot be scanned is left out of the listing rather than
// failing it: anything but a regular file of a readable size, and a file gone since
// the directory was read.
bool is_skipped_in_listing(const platform::FileReadError& error);

// `metas` without the sessions in `hidden`, the others in their order.
std::vector<SessionMeta> filter_hidden_metas(std::vector<SessionMeta> metas,
                                             const std::set<std::string>& hidden);

// Page `page` (from 1) of `per_page` entries; empty past the end, for page 0 and for
// per_page 0. Never overflows.
std::vector<SessionMeta> page_of(const std::vector<SessionMeta>& listing, std::uint64_t page,
                                 std::uint64_t per_page);

struct BackfillCounts {
    std::uint64_t updated = 0;
    std::uint64_t updated_records = 0;
    std::uint64_t skipped_missing_session = 0;
    std::uint64_t skipped_unchanged = 0;
    bool operator==(const BackfillCounts&) const = default;
};

platform::Json to_json(const BackfillCounts& counts);

// Backfills the record ids of each session in turn (an id named twice is handled
// twice); a session that does not exist is counted as skipped. The first error ends it;
// sessions handled before stay rewritten.
[[nodiscard]] std::expected<BackfillCounts, SessionError> cmd_backfill_record_ids(
    const SessionStore& store, const std::vector<std::string>& session_ids);

}  // namespace session
