// Transcript operations of SessionStore: append, load, rewrite, edit, delete, exists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/home_dir.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "session/ids.h"
#include "session/lines.h"
#include "session/image_refs.h"
#include "session/private_files.h"
#include "session/session_store.h"
#include "session/transcript_lock.h"

namespace session {
namespace {

using platform::Json;

// Whether the file is empty or ends with a line feed, so that a new line starts clean
// after a torn tail.
std::expected<bool, int> ends_with_line_feed(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return std::unexpected(errno);
    if (status.st_size == 0) return true;
    char last = 0;
    if (pread(fd, &last, 1, status.st_size - 1) != 1) return std::unexpected(errno ? errno : EIO);
    return last == '\n';
}

void warn_damaged_line(std::string_view session_id, std::size_t line_number,
                       std::string_view reason) {
    const std::string number = std::to_string(line_number);
    platform::log_event(platform::LogLevel::warn, "session", "skipping a damaged transcript line",
                        {{"session_id", session_id}, {"line", number}, {"error", reason}});
}

StoredSessionRecord new_record(std::string record_id, const ai::Message& message,
                               const ImageStore& images) {
    return {std::move(record_id), now_iso(), message_to_storage_value(message, images)};
}

}  // namespace

SessionStore::SessionStore(std::optional<std::filesystem::path> sessions_dir,
                           std::optional<std::filesystem::path> images_dir)
    : sessions_dir_(sessions_dir ? std::move(*sessions_dir)
                                 : platform::home_kestrune_dir() / "sessions"),
      image_store_(std::move(images_dir)) {}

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
    if (auto made = create_private_dirs(sessions_dir_); !made) {
        return std::unexpected(SessionError::io(made.error()));
    }
    return {};
}

Json message_to_storage_value(const ai::Message& message, const ImageStore& images) {
    Json value = ai::to_json(message);
    dehydrate_image_refs(value, images);
    return value;
}

namespace {

bool fill_missing_record_id(StoredSessionRecord& record) {
    if (record.record_id && !platform::is_blank(*record.record_id)) return false;
    record.record_id = new_record_id();
    return true;
}

}  // namespace

std::size_t fill_missing_record_ids(std::vector<StoredSessionRecord>& records) {
    std::size_t filled = 0;
    for (StoredSessionRecord& record : records) filled += fill_missing_record_id(record) ? 1 : 0;
    return filled;
}

std::size_t fill_missing_record_ids(std::vector<TranscriptLine>& lines) {
    std::size_t filled = 0;
    for (TranscriptLine& line : lines) filled += line.record && fill_missing_record_id(*line.record) ? 1 : 0;
    return filled;
}

std::expected<std::string, SessionError> SessionStore::append(std::string_view session_id,
                                                              const ai::Message& message) const {
    auto ids = append_all(session_id, std::vector<ai::Message>{message});
    if (!ids) return std::unexpected(std::move(ids.error()));
    return std::move(ids->front());
}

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
    auto clean_end = ends_with_line_feed(lock->fd());
    if (!clean_end) return std::unexpected(SessionError::io(clean_end.error()));
    if (!*clean_end) lines.insert(lines.begin(), '\n');
    if (auto written = write_all(lock->fd(), lines); !written) {
        return std::unexpected(SessionError::io(written.error()));
    }
    invalidate_cache();
    return ids;
}

std::expected<void, SessionError> SessionStore::for_each_record_locked(
    std::string_view session_id, int fd,
    const std::function<std::expected<void, SessionError>(StoredSessionRecord&&)>& on_record,
    const std::function<void(std::string_view)>& on_damaged) const {
    if (fd < 0) return {};
    if (auto fits = check_transcript_size(fd); !fits) return std::unexpected(SessionError::from(fits.error()));
    std::size_t number = 0;
    std::optional<SessionError> failure;
    auto read = for_each_line(fd, [&](std::string_view raw_line) {
        ++number;
        const std::string_view line = platform::trim_white_space(raw_line);
        if (failure || line.empty()) return;
        auto record = parse_record_line(line);
        if (!record) {
            warn_damaged_line(session_id, number, record.error());
            if (on_damaged) on_damaged(raw_line);
            return;
        }
        if (auto taken = on_record(std::move(*record)); !taken) failure = std::move(taken.error());
    }, 1 << 20);
    if (!read) return std::unexpected(SessionError::io(read.error()));
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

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

std::expected<void, SessionError> SessionStore::cut_transcript(
    std::string_view session_id, std::size_t index, const ai::Message* replacement) const {
    invalidate_cache();
    if (auto allowed = ensure_session_not_deleted(session_id); !allowed) return allowed;
    auto lock =
        TranscriptLock::acquire(file_path(session_id), TranscriptLock::Mode::Exclusive, false);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto lines = read_lines_locked(session_id, lock->fd());
    if (!lines) return std::unexpected(std::move(lines.error()));
    const auto count = static_cast<std::size_t>(
        std::count_if(lines->begin(), lines->end(), [](const TranscriptLine& line) { return line.record.has_value(); }));
    if (index >= count) return std::unexpected(SessionError::index_out_of_bounds(index, count));
    std::vector<TranscriptLine> kept;
    std::size_t position = 0;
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

bool SessionStore::exists(std::string_view session_id) const {
    if (!ensure_session_not_deleted(session_id)) return false;
    struct stat status {};
    return stat(file_path(session_id).c_str(), &status) == 0;
}

void SessionStore::invalidate_cache() const { global_cache().invalidate(sessions_dir_); }

}  // namespace session
