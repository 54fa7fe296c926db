// The session listing, fork and record-id backfill of SessionStore.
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
#include "session/session_listing.h"
#include "session/session_store.h"
#include "session/transcript_lock.h"

namespace session {
namespace {

constexpr std::string_view kTranscriptSuffix = ".jsonl";

// A line holds more than white space. Lines of records start with "{", so the ASCII
// test settles nearly every line at its first byte.
bool is_content_line(std::string_view line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return !platform::is_blank(line);
        if (c != ' ' && (c < '\t' || c > '\r')) return true;
    }
    return false;
}

// The listing entry of one transcript: its lines counted whatever they hold (a damaged
// line is still a line of the session), the first one's "ts" as the creation time.
// Fails with what keeps the file from being read as a transcript.
std::expected<SessionMeta, platform::FileReadError> scan_transcript(const std::filesystem::path& path,
                                                                    std::string session_id) {
    auto fd = platform::open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    if (auto fits = check_transcript_size(fd->get()); !fits) return std::unexpected(fits.error());
    struct stat status {};
    if (fstat(fd->get(), &status) != 0) return std::unexpected(platform::FileReadError{platform::FileReadError::Kind::os, errno});
    SessionMeta meta{std::move(session_id), "", platform::format_rfc3339_file_time(status.st_mtim), 0};
    meta.created_at = meta.updated_at;
    auto read = for_each_line(fd->get(), [&](std::string_view line) {
        if (!is_content_line(line)) return;
        if (meta.message_count++ == 0) {
            if (auto ts = read_record_header_ts(platform::trim_white_space(line))) meta.created_at = *ts;
        }
    });
    if (!read) return std::unexpected(platform::FileReadError{platform::FileReadError::Kind::os, read.error()});
    return meta;
}

// Whether a transcript that cannot be scanned is left out of the listing rather than
// failing it: anything but a regular file of a readable size, and a file gone since
// the directory was read.
bool is_skipped_in_listing(const platform::FileReadError& error) {
    using Kind = platform::FileReadError::Kind;
    return error.kind != Kind::os || error.error_number == ENOENT || error.error_number == EISDIR ||
           error.error_number == ELOOP;
}

}  // namespace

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
    if (pages_before > listing.size() / per_page) return {};
    const std::uint64_t skip = pages_before * per_page;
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
        if (!store.exists(id)) {
            ++counts.skipped_missing_session;
            continue;
        }
        auto filled = store.backfill_record_ids(id);
        if (!filled) return std::unexpected(std::move(filled.error()));
        if (*filled > 0) {
            ++counts.updated;
            counts.updated_records += *filled;
        } else {
            ++counts.skipped_unchanged;
        }
    }
    return counts;
}

std::expected<std::vector<SessionMeta>, SessionError> SessionStore::scan_session_metas_from_fs()
    const {
    auto transcripts = list_transcripts(sessions_dir_);
    if (!transcripts) return std::unexpected(SessionError::io(transcripts.error()));
    std::vector<SessionMeta> metas;
    metas.reserve(transcripts->size());
    for (TranscriptEntry& transcript : *transcripts) {
        auto meta = scan_transcript(transcript.path, transcript.session_id);
        if (meta) {
            metas.push_back(std::move(*meta));
        } else if (is_skipped_in_listing(meta.error())) {
            platform::log_event(platform::LogLevel::warn, "session", "listing skips a transcript",
                                {{"path", transcript.path.string()}, {"error", meta.error().message()}});
        } else {
            return std::unexpected(SessionError::from(meta.error()));
        }
    }
    std::stable_sort(metas.begin(), metas.end(), [](const SessionMeta& a, const SessionMeta& b) {
        return a.updated_at > b.updated_at;
    });
    return metas;
}

std::expected<std::vector<SessionMeta>, SessionError> SessionStore::list() const {
    auto hidden = hidden_session_ids();
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    const std::shared_ptr<SessionMetasCell> cell = global_cache().metas_cell(sessions_dir_);
    std::vector<SessionMeta> metas;
    std::unique_lock fill(cell->fill, std::defer_lock);
    const bool holds_cell = fill.try_lock_for(SessionMetasCell::kCellFillWait);
    if (!holds_cell || !cell->metas) {
        auto scanned = scan_session_metas_from_fs();
        if (!scanned) return std::unexpected(std::move(scanned.error()));
        // A filler that hangs is not waited for: this answer goes without the cell.
        if (!holds_cell) return filter_hidden_metas(std::move(*scanned), *hidden);
        cell->metas = std::move(*scanned);
    }
    metas = *cell->metas;
    fill.unlock();
    return filter_hidden_metas(std::move(metas), *hidden);
}

std::expected<void, SessionError> SessionStore::fork(std::string_view source_session_id,
                                                     std::string_view new_session_id,
                                                     std::uint64_t from_index) const {
    invalidate_cache();
    if (auto allowed = ensure_session_not_deleted(source_session_id); !allowed) return allowed;
    if (auto allowed = ensure_session_not_deleted(new_session_id); !allowed) return allowed;
    auto records = load_stored_records(source_session_id);
    if (!records) return std::unexpected(std::move(records.error()));
    if (from_index < records->size()) records->resize(static_cast<std::size_t>(from_index));
    fill_missing_record_ids(*records);
    return rewrite(new_session_id, *records);
}

std::expected<std::uint64_t, SessionError> SessionStore::backfill_record_ids(
    std::string_view session_id) const {
    invalidate_cache();
    if (auto allowed = ensure_session_not_deleted(session_id); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    auto lock =
        TranscriptLock::acquire(file_path(session_id), TranscriptLock::Mode::Exclusive, false);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto lines = read_lines_locked(session_id, lock->fd());
    if (!lines) return std::unexpected(std::move(lines.error()));
    const std::size_t filled = fill_missing_record_ids(*lines);
    if (filled > 0) {
        if (auto written = replace_transcript(session_id, *lines); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    return filled;
}

}  // namespace session
