// The prompt-history operations of SessionStore: the session order and the walk
// through the transcripts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_contents.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "platform/unique_fd.h"
#include "session/private_files.h"
#include "session/session_listing.h"
#include "session/session_store.h"

namespace session {
namespace {

using PromptFound = std::optional<std::pair<std::string, std::uint64_t>>;

constexpr std::size_t kChunk = 8192;

// A transcript line that is not a record (a torn tail, a damaged line) holds no prompt;
// it is passed over, like a load passes over it.
std::expected<std::optional<std::string>, SessionError> prompt_of_line(
    std::string_view session_id, std::string_view line, const PromptHistorySessionMeta& meta) {
    auto value = parse_prompt_history_value(line, meta);
    if (value || value.error().kind != SessionError::Kind::Deserialize) return value;
    platform::log_event(platform::LogLevel::warn, "session",
                        "prompt history skips a damaged transcript line",
                        {{"session_id", session_id}, {"error", value.error().detail}});
    return std::nullopt;
}

// The transcript opened for reading; none when it does not exist or is no regular
// file (never waited on).
std::expected<platform::UniqueFd, SessionError> open_transcript(const std::filesystem::path& path) {
    auto fd = platform::open_regular_file(path);
    if (fd) return std::move(*fd);
    const platform::FileReadError& error = fd.error();
    if (error.kind == platform::FileReadError::Kind::os && error.error_number != ENOENT &&
        error.error_number != EISDIR) {
        return std::unexpected(SessionError::from(error));
    }
    return platform::UniqueFd();
}

// Reads whole lines forwards from the descriptor's position through a buffer.
class ForwardLineReader {
public:
    explicit ForwardLineReader(int fd) : fd_(fd) {}

    // The next line with its line feed (without one at the end of the file); empty at
    // the end. Fails with an errno.
    std::expected<std::string, int> next_line() {
        std::string line;
        while (true) {
            const std::size_t line_feed = buffer_.find('\n', start_);
            if (line_feed != std::string::npos) {
                line.append(buffer_, start_, line_feed + 1 - start_);
                start_ = line_feed + 1;
                return line;
            }
            line.append(buffer_, start_);
            buffer_.resize(kChunk);
            const ssize_t got = read(fd_, buffer_.data(), kChunk);
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno);
            }
            buffer_.resize(static_cast<std::size_t>(got));
            start_ = 0;
            if (got == 0) return line;
        }
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
};

bool mtime_newer(const std::optional<std::timespec>& a, const std::optional<std::timespec>& b) {
    if (!a || !b) return a.has_value() && !b.has_value();
    if (a->tv_sec != b->tv_sec) return a->tv_sec > b->tv_sec;
    return a->tv_nsec > b->tv_nsec;
}

std::optional<std::size_t> index_of(const PromptHistorySessions& order, std::string_view id) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i].first == id) return i;
    }
    return std::nullopt;
}

// `order` without the sessions in `hidden`; the same list when none of them is there.
std::shared_ptr<const PromptHistorySessions> without_hidden(
    std::shared_ptr<const PromptHistorySessions> order, const std::set<std::string>& hidden) {
    const auto is_hidden = [&](const auto& session) { return hidden.contains(session.first); };
    if (hidden.empty() || std::none_of(order->begin(), order->end(), is_hidden)) return order;
    auto visible = std::make_shared<PromptHistorySessions>(*order);
    std::erase_if(*visible, is_hidden);
    return visible;
}

}  // namespace

PromptHistorySessionMeta SessionStore::read_prompt_history_meta(std::string_view session_id) const {
    auto text = read_file_if_exists(meta_path(session_id), kMaxSideFileBytes);
    if (!text || !*text || !platform::is_valid_utf8(**text)) return {};
    return parse_prompt_history_meta(**text);
}

std::expected<PromptHistorySessions, SessionError>
SessionStore::scan_prompt_history_sessions_from_fs() const {
    auto transcripts = list_transcripts(sessions_dir_);
    if (!transcripts) return std::unexpected(SessionError::io(transcripts.error()));
    struct Dated {
        TranscriptEntry entry;
        std::optional<std::timespec> modified;
    };
    std::vector<Dated> dated;
    dated.reserve(transcripts->size());
    for (TranscriptEntry& transcript : *transcripts) {
        struct stat status {};
        if (stat(transcript.path.c_str(), &status) != 0) {
            return std::unexpected(SessionError::io(errno));
        }
        dated.push_back({std::move(transcript), status.st_mtim});
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [](const Dated& a, const Dated& b) { return mtime_newer(a.modified, b.modified); });
    PromptHistorySessions order;
    order.reserve(dated.size());
    for (Dated& item : dated) {
        order.emplace_back(std::move(item.entry.session_id), std::move(item.entry.path));
    }
    return order;
}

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
    if (lseek(fd->get(), static_cast<off_t>(std::min<std::uint64_t>(position, INT64_MAX)), SEEK_SET) < 0) {
        return std::unexpected(SessionError::io(errno));
    }
    ForwardLineReader reader(fd->get());
    if (offset) {
        auto own_line = reader.next_line();
        if (!own_line) return std::unexpected(SessionError::io(own_line.error()));
        position += own_line->size();
    }
    while (true) {
        const std::uint64_t line_offset = position;
        auto line = reader.next_line();
        if (!line) return std::unexpected(SessionError::io(line.error()));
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
    if (order->empty()) return std::nullopt;
    const bool older = input.direction == PromptHistoryDirection::Older;
    std::size_t start = 0;
    if (input.cursor) {
        start = index_of(*order, input.cursor->session_id).value_or(0);
    } else if (older) {
        if (input.start_session_id) start = index_of(*order, *input.start_session_id).value_or(0);
    } else {
        return std::nullopt;
    }
    std::optional<std::size_t> stop;
    if (!older && input.stop_session_id) stop = index_of(*order, *input.stop_session_id);

    for (std::size_t i = 0;; ++i) {
        if (older ? start + i >= order->size() : i > start) return std::nullopt;
        const std::size_t index = older ? start + i : start - i;
        if (stop && index < *stop) return std::nullopt;
        const auto& [session_id, path] = (*order)[index];
        std::optional<std::uint64_t> offset;
        if (i == 0 && input.cursor && input.cursor->session_id == session_id) {
            offset = input.cursor->offset;
        }
        while (true) {
            auto found = older ? find_older_prompt_in_session(session_id, path, offset)
                               : find_newer_prompt_in_session(session_id, path, offset);
            if (!found) return std::unexpected(std::move(found.error()));
            if (!*found) break;
            auto& [text, line_offset] = **found;
            if (input.skip_value && text == *input.skip_value) {
                offset = line_offset;
                continue;
            }
            return PromptHistoryEntry{std::move(text), {session_id, line_offset}};
        }
    }
}

}  // namespace session
