// The session store: every conversation of the host as files in one sessions
// directory. A session's transcript is "<sanitised id>.jsonl", one record per line;
// beside it lie the compaction file "<id>.compaction.json" and the host's prompt-history
// side file "<id>.meta.json". Sessions named by a deletion tombstone are hidden from
// listings and refused by every transcript and compaction operation.
//
// A SessionStore is a plain value holding two paths, opened anew by each request and
// safe to share between threads. It keeps nothing open; the only state that outlives
// it is the process-wide scan cache (session/store_cache.h). Writers of one transcript
// are kept apart by its TranscriptLock; rewrites, the compaction file and images are
// replaced through a synced temporary file, so a crash never tears them. Everything it
// creates is private: directories 0700, files 0600.
//
// All operations run on the calling thread and return errors as values.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/types.h"
#include "session/compaction_data.h"
#include "session/delete_controller.h"
#include "session/error.h"
#include "session/image_store.h"
#include "session/prompt_history.h"
#include "session/records.h"
#include "session/store_cache.h"

namespace session {

class SessionStore {
public:
    // On `sessions_dir`, with `images`. Creates nothing on disk.
    SessionStore(std::filesystem::path sessions_dir, ImageStore images);

    // On `sessions_dir`, else "sessions" in the user's ".kestrune" directory
    // (`platform::home_kestrune_dir`), with the image store on `images_dir` (see
    // ImageStore::open). A default that has no place of the user's own is an Io error.
    [[nodiscard]] static std::expected<SessionStore, SessionError> open(
        std::optional<std::filesystem::path> sessions_dir,
        std::optional<std::filesystem::path> images_dir);

    const std::filesystem::path& sessions_dir() const { return sessions_dir_; }
    const ImageStore& image_store() const { return image_store_; }

    std::filesystem::path file_path(std::string_view session_id) const;
    std::filesystem::path meta_path(std::string_view session_id) const;
    std::filesystem::path compaction_path(std::string_view session_id) const;

    // Creates the sessions directory and its missing parents (0700).
    [[nodiscard]] std::expected<void, SessionError> ensure_dir() const;

    // ---- Transcript ------------------------------------------------------------
    // Every line written is one record; a damaged line (torn tail, invalid UTF-8, not a
    // record) is skipped by loads with a warning in the log, and an append to a file
    // whose last byte is not a line feed writes one first.

    // Appends one record and returns its new record id.
    [[nodiscard]] std::expected<std::string, SessionError> append(std::string_view session_id,
                                                                  const ai::Message& message) const;
    // Appends one record per message in one write; an empty list still creates the file.
    [[nodiscard]] std::expected<std::vector<std::string>, SessionError> append_all(
        std::string_view session_id, const std::vector<ai::Message>& messages) const;

    [[nodiscard]] std::expected<std::vector<ai::Message>, SessionError> load(
        std::string_view session_id) const;
    // Records with images restored inline.
    [[nodiscard]] std::expected<std::vector<SessionRecord>, SessionError> load_ui_records(
        std::string_view session_id) const;
    // The same records handed over one at a time as each line is read, so a caller that
    // writes them out never holds the whole transcript; an error from `on_record` stops
    // the read and is returned.
    [[nodiscard]] std::expected<void, SessionError> for_each_ui_record(
        std::string_view session_id,
        const std::function<std::expected<void, SessionError>(SessionRecord&&)>& on_record) const;
    // Records as stored; no images read, no ids filled in.
    [[nodiscard]] std::expected<std::vector<StoredSessionRecord>, SessionError> load_stored_records(
        std::string_view session_id) const;

    // Replaces the transcript with `records` (no deletion check).
    [[nodiscard]] std::expected<void, SessionError> rewrite(
        std::string_view session_id, const std::vector<StoredSessionRecord>& records) const;
    // Replaces the record at `index` and drops every later one; the record keeps its id.
    [[nodiscard]] std::expected<void, SessionError> edit_message(std::string_view session_id,
                                                                 std::size_t index,
                                                                 const ai::Message& message) const;
    // Drops the record at `index` and every later one.
    [[nodiscard]] std::expected<void, SessionError> delete_message(std::string_view session_id,
                                                                   std::size_t index) const;
    // Whether the transcript exists and no deletion names the session; never fails.
    bool exists(std::string_view session_id) const;

    // ---- Compaction file ---------------------------------------------------------

    // None when there is no file or its summary is blank.
    [[nodiscard]] std::expected<std::optional<CompactionData>, SessionError> load_compaction(
        std::string_view session_id) const;
    // Writes a copy of `data` with `updated_at` set to now.
    [[nodiscard]] std::expected<void, SessionError> save_compaction(std::string_view session_id,
                                                                    const CompactionData& data) const;

    // ---- Listing, fork, record-id backfill ----------------------------------------

    // Drops the cached listing and prompt-history order of this sessions directory.
    void invalidate_cache() const;

    // Every transcript of the directory, newest `updated_at` first, without the
    // sessions pending deletion; served from the cache while it is fresh.
    [[nodiscard]] std::expected<std::vector<SessionMeta>, SessionError> list() const;
    [[nodiscard]] std::expected<std::vector<SessionMeta>, SessionError> scan_session_metas_from_fs()
        const;

    // Starts `new_session_id` with the first `from_index` stored records of the source.
    [[nodiscard]] std::expected<void, SessionError> fork(std::string_view source_session_id,
                                                         std::string_view new_session_id,
                                                         std::uint64_t from_index) const;
    // Gives every record without a record id a fresh one; returns how many it filled.
    [[nodiscard]] std::expected<std::uint64_t, SessionError> backfill_record_ids(
        std::string_view session_id) const;

    // ---- Prompt history -----------------------------------------------------------

    [[nodiscard]] std::expected<std::optional<PromptHistoryEntry>, SessionError> prompt_history_step(
        const PromptHistoryStepInput& input) const;
    PromptHistorySessionMeta read_prompt_history_meta(std::string_view session_id) const;
    // The session order without `hidden`, cached for 5 seconds (shared, never changed).
    [[nodiscard]] std::expected<std::shared_ptr<const PromptHistorySessions>, SessionError>
    list_prompt_history_sessions(const std::set<std::string>& hidden) const;
    [[nodiscard]] std::expected<PromptHistorySessions, SessionError>
    scan_prompt_history_sessions_from_fs() const;
    // The nearest prompt before (older) or after (newer) the line at `offset` of one
    // transcript, with its line's offset; without an offset the newest (older) or the
    // oldest (newer) prompt. None when the transcript has none or does not exist.
    [[nodiscard]] std::expected<std::optional<std::pair<std::string, std::uint64_t>>, SessionError>
    find_older_prompt_in_session(std::string_view session_id, const std::filesystem::path& path,
                                 std::optional<std::uint64_t> offset) const;
    [[nodiscard]] std::expected<std::optional<std::pair<std::string, std::uint64_t>>, SessionError>
    find_newer_prompt_in_session(std::string_view session_id, const std::filesystem::path& path,
                                 std::optional<std::uint64_t> offset) const;

    // ---- Deletion states ------------------------------------------------------------

    SessionDeleteController delete_controller() const;
    // Queues one pass over every unfinished tombstone of this directory on the deletion
    // workers (at most one queued pass per directory) and returns at once.
    void start_resume_task() const;
    // Records the deletion as a tombstone (or re-arms the tombstone that already names
    // one of the sessions) and starts its processing; returns before any file is removed.
    [[nodiscard]] std::expected<SessionDeleteStatus, SessionError> delete_intent(
        const SessionDeleteIntentInput& input) const;
    // After one maintenance pass over all tombstones: the listed ones (all but those
    // purged over a minute ago), newest first, those naming a member of `filter` only
    // when one is given.
    [[nodiscard]] std::expected<std::vector<SessionDeleteStatus>, SessionError> list_delete_states(
        const std::optional<std::vector<std::string>>& filter) const;
    // Every session id that a listed tombstone names.
    [[nodiscard]] std::expected<std::set<std::string>, SessionError> hidden_session_ids() const;
    // PendingDeletion when a listed tombstone names exactly this id.
    [[nodiscard]] std::expected<void, SessionError> ensure_session_not_deleted(
        std::string_view session_id) const;

private:
    // The records of the locked transcript `fd` (-1: none), damaged lines skipped.
    std::expected<std::vector<StoredSessionRecord>, SessionError> read_records_locked(
        std::string_view session_id, int fd) const;
    // Every non-blank line of the locked transcript `fd` (-1: none), damaged ones kept.
    std::expected<std::vector<TranscriptLine>, SessionError> read_lines_locked(
        std::string_view session_id, int fd) const;
    // Hands each record of the locked transcript `fd` (-1: none) to `on_record` as it is
    // read and each damaged line (with a warning in the log) to `on_damaged`; the first
    // error of `on_record` ends the reading.
    std::expected<void, SessionError> for_each_record_locked(
        std::string_view session_id, int fd,
        const std::function<std::expected<void, SessionError>(StoredSessionRecord&&)>& on_record,
        const std::function<void(std::string_view)>& on_damaged = {}) const;
    // Under the transcript's exclusive lock: refuses an index past the end (counting
    // records only), keeps the records before `index`, puts `replacement` (with the id
    // of the record it replaces) in its place when given, keeps every damaged line
    // where it stood, fills missing ids and replaces the file.
    std::expected<void, SessionError> cut_transcript(std::string_view session_id,
                                                     std::size_t index,
                                                     const ai::Message* replacement) const;
    // Writes the lines as the transcript; the caller holds its lock.
    std::expected<void, SessionError> replace_transcript(
        std::string_view session_id, const std::vector<TranscriptLine>& lines) const;

    std::filesystem::path sessions_dir_;
    ImageStore image_store_;
};

}  // namespace session
