// The members of SessionStore, in the order of its header: paths, transcript,
// compaction file, listing, prompt history, deletion states. The helpers they share
// live in transcript.h, session_listing.h, prompt_history_walk.h and delete_states.h.
#include "session/session_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "platform/home_dir.h"
#include "platform/log.h"
#include "platform/private_dirs.h"
#include "platform/unicode.h"
#include "platform/uuid.h"
#include "platform/write_all.h"
#include "session/delete_states.h"
#include "session/deletion_workers.h"
#include "session/ids.h"
#include "session/image_refs.h"
#include "session/lines.h"
#include "session/private_files.h"
#include "session/prompt_history_walk.h"
#include "session/session_listing.h"
#include "session/transcript.h"
#include "session/transcript_lock.h"

namespace session {

SessionStore::SessionStore(std::filesystem::path sessions_dir, ImageStore images)
    : sessions_dir_(std::move(sessions_dir)), image_store_(std::move(images)) {}

// When `sessions_dir` is missing, the default path is resolved first, so a home-directory failure
// returns before the image store is opened. Any failure of `ImageStore::open` becomes an Io error
// that carries only its detail text.
std::expected<SessionStore, SessionError> SessionStore::open(
    std::optional<std::filesystem::path> sessions_dir,
    std::optional<std::filesystem::path> images_dir) {
    if (!sessions_dir) {
        auto dot_dir = platform::home_kestrune_dir();
        if (!dot_dir)
            return std::unexpected(
                SessionError{SessionError::Kind::Io, std::move(dot_dir.error())});
        // For example, with a home directory of D the transcripts live in D/"sessions". Nothing is
        // created here; ensure_dir does that on the first write.
        sessions_dir = *dot_dir / "sessions";
    }
    auto images = ImageStore::open(std::move(images_dir));
    if (!images)
        return std::unexpected(
            SessionError{SessionError::Kind::Io, std::move(images.error().detail)});
    return SessionStore(std::move(*sessions_dir), std::move(*images));
}

// All three side paths share the stem produced by sanitize_session_id, so a transcript, its
// compaction file and its meta file always sit side by side as "<sanitised id>.jsonl",
// ".compaction.json" and ".meta.json".
std::filesystem::path SessionStore::file_path(std::string_view session_id) const {
    return sessions_dir_ / (sanitize_session_id(session_id) + ".jsonl");
}

std::filesystem::path SessionStore::meta_path(std::string_view session_id) const {
    return sessions_dir_ / (sanitize_session_id(session_id) + ".meta.json");
}

std::filesystem::path SessionStore::compaction_path(std::string_view session_id) const {
    return sessions_dir_ / (sanitize_session_id(session_id) + ".compaction.json");
}

std::expected<void, SessionError> SessionStore::ensure_dir() const {
    if (auto made = platform::create_private_directories(sessions_dir_); !made) {
        return std::unexpected(SessionError::io(made.error()));
    }
    return {};
}

// A one-element list always gives exactly one id back when append_all succeeds, so front() is
// valid here.
std::expected<std::string, SessionError> SessionStore::append(std::string_view session_id,
                                                              const ai::Message& message) const {
    auto ids = append_all(session_id, std::vector<ai::Message>{message});
    if (!ids) return std::unexpected(std::move(ids.error()));
    return std::move(ids->front());
}

// The steps run in a fixed order: the deletion check, the directory, then every line and its fresh
// id built in memory. Only after that is the exclusive lock taken, so the lock covers just the
// tail check and the single write. If anything fails, the generated ids are discarded and the
// cache is left as it was.
std::expected<std::vector<std::string>, SessionError> SessionStore::append_all(
    std::string_view session_id, const std::vector<ai::Message>& messages) const {
    if (auto allowed = ensure_session_not_deleted(session_id); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    if (auto made = ensure_dir(); !made) return std::unexpected(std::move(made.error()));
    std::vector<std::string> ids;
    std::string lines;
    for (const ai::Message& message : messages) {
        ids.push_back(new_record_id());
        append_record_line(lines, new_record(ids.back(), message, image_store_));
    }
    auto lock = TranscriptLock::acquire(file_path(session_id), TranscriptLock::Mode::Exclusive, true);
    if (!lock) return std::unexpected(std::move(lock.error()));
    // If the file's last byte is not a line feed (a torn tail), a leading '\n' is added. Without
    // it, the first new record would be glued onto the damaged line, and both would be skipped as
    // one damaged line on the next load.
    auto clean_end = ends_with_line_feed(lock->fd());
    if (!clean_end) return std::unexpected(SessionError::io(clean_end.error()));
    if (!*clean_end) lines.insert(lines.begin(), '\n');
    // All the records go out in one write_all call. The ids are returned only after it succeeds.
    if (auto written = platform::write_all(lock->fd(), lines); !written) {
        return std::unexpected(SessionError::io(written.error().error_number));
    }
    // The listing and the prompt-history order change after a write, so the directory's cached
    // scans are dropped.
    invalidate_cache();
    return ids;
}

// This is the single reader behind read_records_locked, read_lines_locked and for_each_ui_record.
// A negative fd means there is no transcript and gives success with no records. The size check
// runs before any line is read.
std::expected<void, SessionError> SessionStore::for_each_record_locked(
    std::string_view session_id, int fd,
    const std::function<std::expected<void, SessionError>(StoredSessionRecord&&)>& on_record,
    const std::function<void(std::string_view)>& on_damaged) const {
    if (fd < 0) return {};
    if (auto fits = check_transcript_size(fd); !fits) return std::unexpected(SessionError::from(fits.error()));
    // The counter counts every line, blank ones included, so the number in a damaged-line warning
    // is the line's 1-based position in the file.
    std::size_t number = 0;
    std::optional<SessionError> failure;
    auto read = for_each_line(fd, [&](std::string_view raw_line) {
        ++number;
        const std::string_view line = platform::trim_white_space(raw_line);
        // The line callback cannot stop for_each_line. Once `on_record` has failed, every later
        // line is still read but ignored. Blank lines reach neither callback, so a rewrite built
        // from read_lines_locked drops them.
        if (failure || line.empty()) return;
        auto record = parse_record_line(line);
        if (!record) {
            warn_damaged_line(session_id, number, record.error());
            // The untrimmed line is handed over, so a damaged line is written back exactly as it
            // was read.
            if (on_damaged) on_damaged(raw_line);
            return;
        }
        if (auto taken = on_record(std::move(*record)); !taken) failure = std::move(taken.error());
    }, 1 << 20);
    // A read error takes precedence over a failure from `on_record`.
    if (!read) return std::unexpected(SessionError::io(read.error()));
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

// Damaged lines are not passed to any callback here, so they are absent from the result.
std::expected<std::vector<StoredSessionRecord>, SessionError> SessionStore::read_records_locked(
    std::string_view session_id, int fd) const {
    std::vector<StoredSessionRecord> records;
    auto read = for_each_record_locked(session_id, fd, [&](StoredSessionRecord&& record) {
        records.push_back(std::move(record));
        return std::expected<void, SessionError>();
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return records;
}

// Records and damaged lines come back in file order, each damaged one as a line with no record and
// its raw text. This lets cut_transcript and backfill_record_ids rewrite the file without losing
// them.
std::expected<std::vector<TranscriptLine>, SessionError> SessionStore::read_lines_locked(
    std::string_view session_id, int fd) const {
    std::vector<TranscriptLine> lines;
    auto read = for_each_record_locked(
        session_id, fd,
        [&](StoredSessionRecord&& record) {
            lines.push_back({std::move(record), {}});
            return std::expected<void, SessionError>();
        },
        [&](std::string_view damaged) { lines.push_back({std::nullopt, std::string(damaged)}); });
    if (!read) return std::unexpected(std::move(read.error()));
    return lines;
}

// The shared lock keeps out writers that take the exclusive lock for the length of the read. It is
// released when `lock` goes out of scope after read_records_locked returns.
std::expected<std::vector<StoredSessionRecord>, SessionError> SessionStore::load_stored_records(
    std::string_view session_id) const {
    if (auto allowed = ensure_session_not_deleted(session_id); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    auto lock = TranscriptLock::acquire(file_path(session_id), TranscriptLock::Mode::Shared, false);
    if (!lock) return std::unexpected(std::move(lock.error()));
    return read_records_locked(session_id, lock->fd());
}

// Each record becomes a message as soon as its line is read, so the whole transcript
// is never held twice.
std::expected<void, SessionError> SessionStore::for_each_ui_record(
    std::string_view session_id,
    const std::function<std::expected<void, SessionError>(SessionRecord&&)>& on_record) const {
    if (auto allowed = ensure_session_not_deleted(session_id); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    auto lock = TranscriptLock::acquire(file_path(session_id), TranscriptLock::Mode::Shared, false);
    if (!lock) return std::unexpected(std::move(lock.error()));
    return for_each_record_locked(
        session_id, lock->fd(), [&](StoredSessionRecord&& record) -> std::expected<void, SessionError> {
            // Stored image references are turned back into inline images before the JSON is read
            // as a message. A message that cannot be read becomes a Deserialize error, which stops
            // the reading like any other error from `on_record`.
            hydrate_image_refs(record.message, image_store_);
            auto message = ai::read_message(record.message);
            if (!message) return std::unexpected(SessionError::deserialize(std::move(message.error())));
            return on_record({std::move(record.record_id), std::move(record.ts), std::move(*message)});
        });
}

std::expected<std::vector<SessionRecord>, SessionError> SessionStore::load_ui_records(
    std::string_view session_id) const {
    std::vector<SessionRecord> records;
    auto read = for_each_ui_record(session_id, [&](SessionRecord&& record) {
        records.push_back(std::move(record));
        return std::expected<void, SessionError>();
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return records;
}

// This is the same path as load_ui_records, but each record's id and timestamp are dropped and
// only the messages are kept.
std::expected<std::vector<ai::Message>, SessionError> SessionStore::load(
    std::string_view session_id) const {
    std::vector<ai::Message> messages;
    auto read = for_each_ui_record(session_id, [&](SessionRecord&& record) {
        messages.push_back(std::move(record.message));
        return std::expected<void, SessionError>();
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return messages;
}

// This takes no lock and makes no deletion check; rewrite, cut_transcript and backfill_record_ids
// call it while holding the exclusive lock. The whole file text is built in memory, then
// replace_private_file swaps it in as one unit.
std::expected<void, SessionError> SessionStore::replace_transcript(
    std::string_view session_id, const std::vector<TranscriptLine>& lines) const {
    if (auto made = ensure_dir(); !made) return made;
    std::string text;
    for (const TranscriptLine& line : lines) append_transcript_line(text, line);
    if (auto replaced = replace_private_file(file_path(session_id), text); !replaced) {
        return std::unexpected(SessionError::io(replaced.error()));
    }
    invalidate_cache();
    return {};
}

// The lock guard lives until the function returns, so it stays held through replace_transcript.
// Any existing transcript of `session_id` is replaced, and damaged lines are not kept.
std::expected<void, SessionError> SessionStore::rewrite(
    std::string_view session_id, const std::vector<StoredSessionRecord>& records) const {
    if (auto made = ensure_dir(); !made) return made;
    auto lock = TranscriptLock::acquire(file_path(session_id), TranscriptLock::Mode::Exclusive, true);
    if (!lock) return std::unexpected(std::move(lock.error()));
    std::vector<TranscriptLine> lines;
    lines.reserve(records.size());
    for (const StoredSessionRecord& record : records) lines.push_back({record, {}});
    return replace_transcript(session_id, lines);
}

// The cache is dropped before anything else, even when the deletion check or the index check then
// fails.
std::expected<void, SessionError> SessionStore::cut_transcript(
    std::string_view session_id, std::size_t index, const ai::Message* replacement) const {
    invalidate_cache();
    if (auto allowed = ensure_session_not_deleted(session_id); !allowed) return allowed;
    auto lock =
        TranscriptLock::acquire(file_path(session_id), TranscriptLock::Mode::Exclusive, false);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto lines = read_lines_locked(session_id, lock->fd());
    if (!lines) return std::unexpected(std::move(lines.error()));
    // Only real records count toward `index`; damaged lines are not counted. For example, with 3
    // records index 3 is refused, and index 2 is accepted even if damaged lines follow the last
    // record.
    const auto count = static_cast<std::size_t>(
        std::count_if(lines->begin(), lines->end(), [](const TranscriptLine& line) { return line.record.has_value(); }));
    if (index >= count) return std::unexpected(SessionError::index_out_of_bounds(index, count));
    std::vector<TranscriptLine> kept;
    std::size_t position = 0;
    // Trace of the records R0, R1, R2 with a damaged line D between R0 and R1, index 1, and
    // replacement M. R0 has position 0, which is not 1, so position becomes 1 and 1 <= 1 keeps R0.
    // D is always kept. R1 matches, so M is written with R1's id. R2 moves position from 2 to 3,
    // which is past 1, so R2 is dropped. The result is R0, D, M.
    for (TranscriptLine& line : *lines) {
        if (!line.record) {
            kept.push_back(std::move(line));
        } else if (position++ == index && replacement != nullptr) {
            std::optional<std::string> id = std::move(line.record->record_id);
            kept.push_back({new_record(id ? std::move(*id) : new_record_id(), *replacement, image_store_), {}});
        } else if (position <= index) {
            kept.push_back(std::move(line));
        }
    }
    // Kept records that had no id get one here, so the rewritten file also completes the ids of
    // the records that survive.
    fill_missing_record_ids(kept);
    return replace_transcript(session_id, kept);
}

std::expected<void, SessionError> SessionStore::edit_message(std::string_view session_id,
                                                             std::size_t index,
                                                             const ai::Message& message) const {
    return cut_transcript(session_id, index, &message);
}

std::expected<void, SessionError> SessionStore::delete_message(std::string_view session_id,
                                                               std::size_t index) const {
    return cut_transcript(session_id, index, nullptr);
}

// Any failure of the deletion check counts as "does not exist", including a failure to read the
// tombstones. stat only tests whether the path exists; it does not look at what kind of file it
// is.
bool SessionStore::exists(std::string_view session_id) const {
    if (!ensure_session_not_deleted(session_id)) return false;
    struct stat status {};
    return stat(file_path(session_id).c_str(), &status) == 0;
}

// The compaction file is read with a size cap of kMaxSideFileBytes. A missing file and a file
// whose summary is blank both give none. Invalid UTF-8 is an Io error, and text that does not
// parse is a Deserialize error.
std::expected<std::optional<CompactionData>, SessionError> SessionStore::load_compaction(
    std::string_view session_id) const {
    if (auto allowed = ensure_session_not_deleted(session_id); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    auto text = read_file_if_exists(compaction_path(session_id), kMaxSideFileBytes);
    if (!text) return std::unexpected(SessionError::from(text.error()));
    if (!*text) return std::optional<CompactionData>();
    if (!platform::is_valid_utf8(**text)) {
        return std::unexpected(SessionError{SessionError::Kind::Io, std::string(kInvalidUtf8Text)});
    }
    auto data = parse_compaction_file(**text);
    if (!data) return std::unexpected(SessionError::deserialize(std::move(data.error())));
    if (platform::is_blank(data->summary)) return std::optional<CompactionData>();
    return std::optional<CompactionData>(std::move(*data));
}

// The caller's `data` is left unchanged: only the copy gets the new `updated_at`. The listing
// cache is not dropped, because the listing is built from the transcripts alone.
std::expected<void, SessionError> SessionStore::save_compaction(std::string_view session_id,
                                                                const CompactionData& data) const {
    if (auto allowed = ensure_session_not_deleted(session_id); !allowed) return allowed;
    if (auto made = ensure_dir(); !made) return made;
    CompactionData saved = data;
    saved.updated_at = now_iso();
    if (auto written = replace_private_file(compaction_path(session_id), compaction_file_text(saved));
        !written) {
        return std::unexpected(SessionError::io(written.error()));
    }
    return {};
}

// The cache is keyed by directory, so this also clears what other SessionStore values on the same
// directory would read.
void SessionStore::invalidate_cache() const { global_cache().invalidate(sessions_dir_); }

// Each transcript is scanned on its own. An error that is_skipped_in_listing accepts is logged and
// the entry is left out. Any other error fails the whole listing.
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
    // stable_sort puts the highest `updated_at` first, and entries that compare equal keep the
    // order list_transcripts gave.
    std::stable_sort(metas.begin(), metas.end(), [](const SessionMeta& a, const SessionMeta& b) {
        return a.updated_at > b.updated_at;
    });
    return metas;
}

std::expected<std::vector<SessionMeta>, SessionError> SessionStore::list() const {
    // The hidden set is computed on every call, cache hit or not, so a session whose deletion has
    // just been requested disappears even from a cached listing. The cell therefore holds the
    // listing before filtering.
    auto hidden = hidden_session_ids();
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    const std::shared_ptr<SessionMetasCell> cell = global_cache().metas_cell(sessions_dir_);
    std::vector<SessionMeta> metas;
    std::unique_lock fill(cell->fill, std::defer_lock);
    const bool holds_cell = fill.try_lock_for(SessionMetasCell::kCellFillWait);
    // A scan happens when the fill lock is not obtained within kCellFillWait, or when the cell is
    // still empty. Only the lock holder stores its result. A scan error while holding the lock
    // leaves the cell empty, and the unique_lock releases the lock on return.
    if (!holds_cell || !cell->metas) {
        auto scanned = scan_session_metas_from_fs();
        if (!scanned) return std::unexpected(std::move(scanned.error()));
        // A filler that hangs is not waited for: this answer goes without the cell.
        if (!holds_cell) return filter_hidden_metas(std::move(*scanned), *hidden);
        cell->metas = std::move(*scanned);
    }
    // The listing is copied under the lock and the lock is released before filtering, so another
    // thread can refill or use the cell meanwhile.
    metas = *cell->metas;
    fill.unlock();
    return filter_hidden_metas(std::move(metas), *hidden);
}

// Both ids are refused if they are pending deletion. The source records are read as stored, so
// damaged lines of the source are not carried over.
std::expected<void, SessionError> SessionStore::fork(std::string_view source_session_id,
                                                     std::string_view new_session_id,
                                                     std::uint64_t from_index) const {
    invalidate_cache();
    if (auto allowed = ensure_session_not_deleted(source_session_id); !allowed) return allowed;
    if (auto allowed = ensure_session_not_deleted(new_session_id); !allowed) return allowed;
    auto records = load_stored_records(source_session_id);
    if (!records) return std::unexpected(std::move(records.error()));
    // For example, 5 records with `from_index` 2 keep the first two. A `from_index` of 5 or more
    // keeps all of them.
    if (from_index < records->size()) records->resize(static_cast<std::size_t>(from_index));
    fill_missing_record_ids(*records);
    return rewrite(new_session_id, *records);
}

// The exclusive lock is held from the read through the rewrite, so no append can land between
// them.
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
    // A transcript that already has every id is not rewritten, so its file stays untouched.
    if (filled > 0) {
        if (auto written = replace_transcript(session_id, *lines); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    return filled;
}

// This never fails. A read error, a missing file or invalid UTF-8 all give a default meta.
PromptHistorySessionMeta SessionStore::read_prompt_history_meta(std::string_view session_id) const {
    auto text = read_file_if_exists(meta_path(session_id), kMaxSideFileBytes);
    if (!text || !*text || !platform::is_valid_utf8(**text)) return {};
    return parse_prompt_history_meta(**text);
}

std::expected<PromptHistorySessions, SessionError>
SessionStore::scan_prompt_history_sessions_from_fs() const {
    auto transcripts = list_transcripts(sessions_dir_);
    if (!transcripts) return std::unexpected(SessionError::io(transcripts.error()));
    return newest_modified_first(std::move(*transcripts));
}

// A fresh cached order is filtered again with this call's `hidden`. A freshly scanned order is
// stored already filtered with this call's `hidden`.
std::expected<std::shared_ptr<const PromptHistorySessions>, SessionError>
SessionStore::list_prompt_history_sessions(const std::set<std::string>& hidden) const {
    if (auto cached = global_cache().fresh_prompt_history_sessions(sessions_dir_)) {
        return without_hidden(std::move(cached), hidden);
    }
    auto scanned = scan_prompt_history_sessions_from_fs();
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    auto order = without_hidden(std::make_shared<const PromptHistorySessions>(std::move(*scanned)), hidden);
    global_cache().store_prompt_history_sessions(sessions_dir_, order);
    return order;
}

// An invalid fd means the transcript is not there, which gives none rather than an error. Without
// an offset, the reverse reader starts from UINT64_MAX, that is, from the end of the file. Each
// line comes with its offset, and the first line that yields a prompt wins.
std::expected<PromptFound, SessionError> SessionStore::find_older_prompt_in_session(
    std::string_view session_id, const std::filesystem::path& path,
    std::optional<std::uint64_t> offset) const {
    const PromptHistorySessionMeta meta = read_prompt_history_meta(session_id);
    auto fd = open_transcript(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    if (!fd->valid()) return PromptFound();
    auto reader = ReverseLineReader::open(fd->get(), offset.value_or(UINT64_MAX));
    if (!reader) return std::unexpected(SessionError::io(reader.error()));
    while (true) {
        auto line = reader->next_line();
        if (!line) return std::unexpected(SessionError::io(line.error()));
        if (!*line) return PromptFound();
        auto prompt = prompt_of_line(session_id, (*line)->first, meta);
        if (!prompt) return std::unexpected(std::move(prompt.error()));
        if (*prompt) return PromptFound(std::in_place, std::move(**prompt), (*line)->second);
    }
}

std::expected<PromptFound, SessionError> SessionStore::find_newer_prompt_in_session(
    std::string_view session_id, const std::filesystem::path& path,
    std::optional<std::uint64_t> offset) const {
    const PromptHistorySessionMeta meta = read_prompt_history_meta(session_id);
    auto fd = open_transcript(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    if (!fd->valid()) return PromptFound();
    std::uint64_t position = offset.value_or(0);
    // The offset is clamped to INT64_MAX so it fits in off_t before seeking.
    if (lseek(fd->get(), static_cast<off_t>(std::min<std::uint64_t>(position, INT64_MAX)), SEEK_SET) < 0) {
        return std::unexpected(SessionError::io(errno));
    }
    ForwardLineReader reader(fd->get());
    // With a cursor, the first line read is the cursor's own line. Its size is added to `position`
    // but it is never tested as a prompt. For example, at offset 100 with a 40-byte line, the next
    // line is taken to start at 140.
    if (offset) {
        auto own_line = reader.next_line();
        if (!own_line) return std::unexpected(SessionError::io(own_line.error()));
        position += own_line->size();
    }
    while (true) {
        const std::uint64_t line_offset = position;
        auto line = reader.next_line();
        if (!line) return std::unexpected(SessionError::io(line.error()));
        // An empty result from the reader means the end of the file, and so no later prompt in
        // this transcript.
        if (line->empty()) return PromptFound();
        position += line->size();
        auto prompt = prompt_of_line(session_id, *line, meta);
        if (!prompt) return std::unexpected(std::move(prompt.error()));
        if (*prompt) return PromptFound(std::in_place, std::move(**prompt), line_offset);
    }
}

std::expected<std::optional<PromptHistoryEntry>, SessionError> SessionStore::prompt_history_step(
    const PromptHistoryStepInput& input) const {
    auto hidden = hidden_session_ids();
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    auto listed = list_prompt_history_sessions(*hidden);
    if (!listed) return std::unexpected(std::move(listed.error()));
    const PromptHistorySessions* order = listed->get();
    // With no sessions there is nothing to step to, even with a cursor.
    if (order->empty()) return std::nullopt;
    const bool older = input.direction == PromptHistoryDirection::Older;
    std::size_t start = 0;
    // A cursor naming a session that is not in the order falls back to index 0. Stepping newer
    // without a cursor gives none at once.
    if (input.cursor) {
        start = index_of(*order, input.cursor->session_id).value_or(0);
    } else if (older) {
        if (input.start_session_id) start = index_of(*order, *input.start_session_id).value_or(0);
    } else {
        return std::nullopt;
    }
    std::optional<std::size_t> stop;
    // The stop session applies only when stepping newer. If its id is not listed, there is no
    // bound.
    if (!older && input.stop_session_id) stop = index_of(*order, *input.stop_session_id);

    for (std::size_t i = 0;; ++i) {
        // Older walks from `start` up to the last index. Newer walks from `start` down to 0, and
        // the i > start test ends the walk before start - i could wrap. For example, newer from 2
        // with stop 1 visits 2 and 1, then index 0 is below the stop and gives none.
        if (older ? start + i >= order->size() : i > start) return std::nullopt;
        const std::size_t index = older ? start + i : start - i;
        if (stop && index < *stop) return std::nullopt;
        const auto& [session_id, path] = (*order)[index];
        std::optional<std::uint64_t> offset;
        // The cursor's offset applies only to the first session visited, and only when it really
        // is the cursor's session. After a fallback to index 0, the search starts from that
        // session's end or start instead.
        if (i == 0 && input.cursor && input.cursor->session_id == session_id) {
            offset = input.cursor->offset;
        }
        while (true) {
            auto found = older ? find_older_prompt_in_session(session_id, path, offset)
                               : find_newer_prompt_in_session(session_id, path, offset);
            if (!found) return std::unexpected(std::move(found.error()));
            if (!*found) break;
            auto& [text, line_offset] = **found;
            // A prompt equal to `skip_value` is passed over by searching again from its own line
            // in the same session. Only the end of that session moves the walk on to the next one.
            if (input.skip_value && text == *input.skip_value) {
                offset = line_offset;
                continue;
            }
            return PromptHistoryEntry{std::move(text), {session_id, line_offset}};
        }
    }
}

// A new controller is built on each call from the sessions directory and the image store's root.
SessionDeleteController SessionStore::delete_controller() const {
    return SessionDeleteController(sessions_dir_, image_store_.root());
}

void SessionStore::start_resume_task() const {
    // Never destroyed: a detached deletion worker may still use them while the process
    // exits.
    static auto* mutex = new std::mutex;
    static auto* queued = new std::set<std::filesystem::path>;  // guarded by mutex
    {
        std::lock_guard lock(*mutex);
        // If a pass for this directory is already queued, nothing is posted.
        if (!queued->insert(sessions_dir_).second) return;
    }
    DeletionWorkers::instance().post([controller = delete_controller()] {
        {
            std::lock_guard lock(*mutex);
            // The entry is erased before the pass runs, so a request that arrives during
            // reconcile_all queues another pass. The result of reconcile_all is discarded.
            queued->erase(controller.sessions_dir());
        }
        (void)controller.reconcile_all();
    });
}

std::expected<SessionDeleteStatus, SessionError> SessionStore::delete_intent(
    const SessionDeleteIntentInput& input) const {
    std::vector<std::string> requested = input.session_ids;
    // The linked session is deleted together with the requested ones. The ids are normalised
    // before use, and an empty result is refused as an InvalidIntent.
    if (input.linked_session_id) requested.push_back(*input.linked_session_id);
    const std::vector<std::string> ids = normalize_session_ids(requested);
    if (ids.empty()) {
        return std::unexpected(SessionError::from(
            DeleteError{DeleteError::Kind::InvalidIntent, "missing session_ids"}));
    }
    const SessionDeleteController controller = delete_controller();
    auto existing = find_existing_tombstone(controller, ids);
    if (!existing) return std::unexpected(SessionError::from(existing.error()));
    SessionDeleteTombstone tombstone;
    // A reused tombstone keeps its own session ids, linked session and scratch settings; this
    // input's values are not applied. Only a tombstone in CleanupFailed is re-armed, and one in
    // any other state is started again as it is.
    if (*existing) {
        tombstone = std::move(**existing);
        if (tombstone.state == SessionDeleteState::CleanupFailed) {
            if (auto rearmed = rearm(controller, tombstone); !rearmed) {
                return std::unexpected(SessionError::from(rearmed.error()));
            }
        }
    } else {
        tombstone.tombstone_id = platform::new_uuid_v4();
        tombstone.session_ids = ids;
        tombstone.linked_session_id = input.linked_session_id;
        tombstone.requested_at = controller.now();
        tombstone.abandon_scratch = input.abandon_scratch;
        tombstone.scratch_root = input.scratch_root;
        tombstone.channel_patch = input.channel_patch;
        if (auto written = controller.write_tombstone(tombstone); !written) {
            return std::unexpected(SessionError::from(written.error()));
        }
    }
    // Processing is started in both cases. The status returned is the tombstone as it stands now,
    // before any file has been removed.
    controller.start_processing(tombstone.tombstone_id);
    return to_status(tombstone);
}

std::expected<std::vector<SessionDeleteStatus>, SessionError> SessionStore::list_delete_states(
    const std::optional<std::vector<std::string>>& filter) const {
    const SessionDeleteController controller = delete_controller();
    // Every call runs a full maintenance pass first. Through ensure_session_not_deleted, this
    // happens on each transcript and compaction operation.
    if (auto reconciled = controller.reconcile_all(); !reconciled) {
        return std::unexpected(SessionError::from(reconciled.error()));
    }
    std::vector<DamagedTombstone> damaged;
    auto tombstones = controller.read_tombstones(&damaged);
    if (!tombstones) return std::unexpected(SessionError::from(tombstones.error()));
    std::optional<std::unordered_set<std::string>> wanted;
    if (filter) {
        const std::vector<std::string> ids = normalize_session_ids(*filter);
        wanted.emplace(ids.begin(), ids.end());
    }
    std::vector<SessionDeleteTombstone> listed;
    for (SessionDeleteTombstone& tombstone : *tombstones) {
        // Tombstones whose GC time has expired are skipped; the rest are either kept or excluded
        // by the filter.
        if (controller.is_gc_expired(tombstone)) continue;
        if (wanted && std::none_of(tombstone.session_ids.begin(), tombstone.session_ids.end(),
                                   [&](const std::string& id) { return wanted->contains(id); })) {
            continue;
        }
        listed.push_back(std::move(tombstone));
    }
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
        return a.requested_at > b.requested_at;
    });
    std::vector<SessionDeleteStatus> statuses;
    statuses.reserve(listed.size());
    for (const SessionDeleteTombstone& tombstone : listed) statuses.push_back(to_status(tombstone));
    // Damaged tombstone files are added only to an unfiltered listing, after the sorted ones, so
    // hidden_session_ids also sees the session ids their statuses carry.
    if (!wanted) {
        for (const DamagedTombstone& file : damaged) statuses.push_back(to_status(file));
    }
    return statuses;
}

// This is the union of the session ids of every listed status. An error in the deletion states
// fails the caller instead of showing everything.
std::expected<std::set<std::string>, SessionError> SessionStore::hidden_session_ids() const {
    auto statuses = list_delete_states(std::nullopt);
    if (!statuses) return std::unexpected(std::move(statuses.error()));
    std::set<std::string> hidden;
    for (const SessionDeleteStatus& status : *statuses) {
        hidden.insert(status.session_ids.begin(), status.session_ids.end());
    }
    return hidden;
}

// The filter list holds only this id, so only tombstones naming it come back. The exact comparison
// then decides using the id as given. An error while reading the deletion states also refuses the
// operation.
std::expected<void, SessionError> SessionStore::ensure_session_not_deleted(
    std::string_view session_id) const {
    auto statuses = list_delete_states(std::vector<std::string>{std::string(session_id)});
    if (!statuses) return std::unexpected(std::move(statuses.error()));
    for (const SessionDeleteStatus& status : *statuses) {
        if (std::find(status.session_ids.begin(), status.session_ids.end(), session_id) !=
            status.session_ids.end()) {
            return std::unexpected(SessionError::pending_deletion(session_id));
        }
    }
    return {};
}

}  // namespace session
