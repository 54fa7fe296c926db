/*
 * Builds session listings from a sessions directory. list_transcripts turns ".jsonl" file names
 * into session ids. scan_transcript counts a transcript's non-blank lines and takes its times.
 * filter_hidden_metas and page_of cut the listing down. is_skipped_in_listing decides which scan
 * errors drop a transcript instead of failing the listing. cmd_backfill_record_ids runs the
 * store's backfill over the given ids and counts each outcome.
 */
#include "session/session_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/file_contents.h"
#include "platform/log.h"
#include "platform/time_format.h"
#include "platform/unicode.h"
#include "platform/unique_fd.h"
#include "session/dir_entries.h"
#include "session/lines.h"
#include "session/session_store.h"

namespace session {
namespace {

constexpr std::string_view kTranscriptSuffix = ".jsonl";

// A line holds more than white space. Lines of records start with "{", so the ASCII
// test settles nearly every line at its first byte.
bool is_content_line(std::string_view line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // A non-ASCII byte hands the whole line to the Unicode blank test. Among ASCII bytes,
        // space and tab through carriage return are white space, and any other byte proves
        // content.
        if (byte >= 0x80) return !platform::is_blank(line);
        if (c != ' ' && (c < '\t' || c > '\r')) return true;
    }
    return false;
}

}  // namespace

std::expected<SessionMeta, platform::FileReadError> scan_transcript(const std::filesystem::path& path,
                                                                    std::string session_id) {
    auto fd = platform::open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    if (auto fits = check_transcript_size(fd->get()); !fits) return std::unexpected(fits.error());
    struct stat status {};
    if (fstat(fd->get(), &status) != 0) return std::unexpected(platform::FileReadError{platform::FileReadError::Kind::os, errno});
    // updated_at is the file's modification time. created_at starts the same and is replaced by
    // the first content line's "ts" when that reads, so an empty transcript gets 0 messages and
    // both times equal to its mtime.
    SessionMeta meta{std::move(session_id), "", platform::format_rfc3339_file_time(status.st_mtim), 0};
    meta.created_at = meta.updated_at;
    auto read = for_each_line(fd->get(), [&](std::string_view line) {
        if (!is_content_line(line)) return;
        // The count is of non-blank lines, damaged lines included, not of parsed records. Only the
        // first such line is tried for "ts".
        if (meta.message_count++ == 0) {
            if (auto ts = read_record_header_ts(platform::trim_white_space(line))) meta.created_at = *ts;
        }
    });
    if (!read) return std::unexpected(platform::FileReadError{platform::FileReadError::Kind::os, read.error()});
    return meta;
}

bool is_skipped_in_listing(const platform::FileReadError& error) {
    using Kind = platform::FileReadError::Kind;
    // Non-OS errors, and a transcript that vanished (ENOENT), is a directory (EISDIR) or gives
    // ELOOP, drop that transcript from the listing. Any other error fails the listing.
    return error.kind != Kind::os || error.error_number == ENOENT || error.error_number == EISDIR ||
           error.error_number == ELOOP;
}

std::expected<std::vector<TranscriptEntry>, int> list_transcripts(const std::filesystem::path& dir) {
    auto listed = list_dir_entries(dir);
    if (!listed) return std::unexpected(listed.error());
    std::vector<TranscriptEntry> entries;
    for (const DirEntry& entry : *listed) {
        std::string id = platform::decode_utf8_lossy(entry.name);
        if (!id.ends_with(kTranscriptSuffix)) continue;
        while (id.ends_with(kTranscriptSuffix)) id.resize(id.size() - kTranscriptSuffix.size());
        entries.push_back({std::move(id), dir / entry.name});
    }
    return entries;
}

std::vector<SessionMeta> filter_hidden_metas(std::vector<SessionMeta> metas,
                                             const std::set<std::string>& hidden) {
    std::erase_if(metas, [&](const SessionMeta& meta) { return hidden.contains(meta.session_id); });
    return metas;
}

std::vector<SessionMeta> page_of(const std::vector<SessionMeta>& listing, std::uint64_t page,
                                 std::uint64_t per_page) {
    if (page == 0 || per_page == 0) return {};
    const std::uint64_t pages_before = page - 1;
    // This check comes before the multiplication, so skip can never exceed the listing size or
    // overflow. Example, 10 entries and 3 per page: page 4 skips 9 and takes 1; page 5 has 4 > 3
    // and is empty.
    if (pages_before > listing.size() / per_page) return {};
    const std::uint64_t skip = pages_before * per_page;
    // Reached when the listing ends exactly at a page boundary: for 9 entries, 3 per page, page 4
    // gives skip 9, so the result is empty.
    if (skip >= listing.size()) return {};
    const std::uint64_t take = std::min<std::uint64_t>(per_page, listing.size() - skip);
    return {listing.begin() + static_cast<std::ptrdiff_t>(skip),
            listing.begin() + static_cast<std::ptrdiff_t>(skip + take)};
}

platform::Json to_json(const BackfillCounts& counts) {
    return {{"skipped_missing_session", counts.skipped_missing_session},
            {"skipped_unchanged", counts.skipped_unchanged},
            {"updated", counts.updated},
            {"updated_records", counts.updated_records}};
}

std::expected<BackfillCounts, SessionError> cmd_backfill_record_ids(
    const SessionStore& store, const std::vector<std::string>& session_ids) {
    BackfillCounts counts;
    for (const std::string& id : session_ids) {
        // A missing session is counted, not treated as an error.
        if (!store.exists(id)) {
            ++counts.skipped_missing_session;
            continue;
        }
        auto filled = store.backfill_record_ids(id);
        // The first backfill failure ends the command; sessions updated before it stay updated,
        // but the counts are not returned.
        if (!filled) return std::unexpected(std::move(filled.error()));
        // A session counts as updated when at least one record got an id, and updated_records sums
        // those ids across sessions.
        if (*filled > 0) {
            ++counts.updated;
            counts.updated_records += *filled;
        } else {
            ++counts.skipped_unchanged;
        }
    }
    return counts;
}

}  // namespace session
