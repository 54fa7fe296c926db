// The compaction file operations of SessionStore.
#include "platform/unicode.h"
#include "session/ids.h"
#include "session/private_files.h"
#include "session/session_store.h"

namespace session {

std::expected<std::optional<CompactionData>, SessionError> SessionStore::load_compaction(
    std::string_view session_id) const {
    // A session that ensure_session_not_deleted rejects is refused before any file is read.
    if (auto allowed = ensure_session_not_deleted(session_id); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    auto text = read_file_if_exists(compaction_path(session_id), kMaxSideFileBytes);
    if (!text) return std::unexpected(SessionError::from(text.error()));
    // A missing file is not an error; it yields no data.
    if (!*text) return std::optional<CompactionData>();
    // The bytes are checked as UTF-8 before JSON parsing, and invalid text is reported as an I/O
    // error rather than a deserialize error.
    if (!platform::is_valid_utf8(**text)) {
        return std::unexpected(SessionError{SessionError::Kind::Io, std::string(kInvalidUtf8Text)});
    }
    auto data = parse_compaction_file(**text);
    if (!data) return std::unexpected(SessionError::deserialize(std::move(data.error())));
    // A file whose summary is blank counts as no compaction, the same as a missing file.
    if (platform::is_blank(data->summary)) return std::optional<CompactionData>();
    return std::optional<CompactionData>(std::move(*data));
}

std::expected<void, SessionError> SessionStore::save_compaction(std::string_view session_id,
                                                                const CompactionData& data) const {
    if (auto allowed = ensure_session_not_deleted(session_id); !allowed) return allowed;
    // The directory is created before the file is written.
    if (auto made = ensure_dir(); !made) return made;
    CompactionData saved = data;
    // A copy is saved so the caller's data is left untouched, and its updated_at is always
    // replaced with the current time.
    saved.updated_at = now_iso();
    if (auto written = replace_private_file(compaction_path(session_id), compaction_file_text(saved));
        !written) {
        return std::unexpected(SessionError::io(written.error()));
    }
    return {};
}

}  // namespace session
