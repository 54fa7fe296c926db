/*
 * Holds the pieces the prompt-history walk combines. They open a transcript without failing when
 * it is missing, read it forwards line by line, and turn a line into a prompt while passing over
 * damaged lines. They also order and filter the sessions: newest_modified_first stats every
 * transcript and sorts by modification time. index_of and without_hidden then work on that order,
 * and the shared list is copied only when a hidden session must be removed.
 */
#include "session/prompt_history_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/log.h"

namespace session {
namespace {

constexpr std::size_t kChunk = 8192;

bool mtime_newer(const std::optional<std::timespec>& a, const std::optional<std::timespec>& b) {
    // A present time counts as newer than an absent one. Two absent times compare equal.
    if (!a || !b) return a.has_value() && !b.has_value();
    if (a->tv_sec != b->tv_sec) return a->tv_sec > b->tv_sec;
    return a->tv_nsec > b->tv_nsec;
}

}  // namespace

std::expected<std::optional<std::string>, SessionError> prompt_of_line(
    std::string_view session_id, std::string_view line, const PromptHistorySessionMeta& meta) {
    auto value = parse_prompt_history_value(line, meta);
    // Success and every error kind other than Deserialize pass through unchanged. Only a line that
    // fails to read as a record becomes no prompt, with a warning.
    if (value || value.error().kind != SessionError::Kind::Deserialize) return value;
    platform::log_event(platform::LogLevel::warn, "session",
                        "prompt history skips a damaged transcript line",
                        {{"session_id", session_id}, {"error", value.error().detail}});
    return std::nullopt;
}

std::expected<platform::UniqueFd, SessionError> open_transcript(const std::filesystem::path& path) {
    auto fd = platform::open_regular_file(path);
    if (fd) return std::move(*fd);
    const platform::FileReadError& error = fd.error();
    // ENOENT, EISDIR and every non-OS error give an empty descriptor, which callers take as no
    // transcript. Any other OS error fails the walk.
    if (error.kind == platform::FileReadError::Kind::os && error.error_number != ENOENT &&
        error.error_number != EISDIR) {
        return std::unexpected(SessionError::from(error));
    }
    return platform::UniqueFd();
}

// A line may span chunks: the unread tail of the buffer is appended to `line` before each refill,
// so a 10000-byte line comes back whole after two reads.
std::expected<std::string, int> ForwardLineReader::next_line() {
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
        // At the end of the file the partial last line is returned. The result is empty only when
        // nothing remains.
        if (got == 0) return line;
    }
}

std::expected<PromptHistorySessions, SessionError> newest_modified_first(
    std::vector<TranscriptEntry> transcripts) {
    struct Dated {
        TranscriptEntry entry;
        std::optional<std::timespec> modified;
    };
    std::vector<Dated> dated;
    dated.reserve(transcripts.size());
    for (TranscriptEntry& transcript : transcripts) {
        struct stat status {};
        // Any failed stat, including for a transcript removed since it was listed, fails the whole
        // ordering.
        if (stat(transcript.path.c_str(), &status) != 0) {
            return std::unexpected(SessionError::io(errno));
        }
        dated.push_back({std::move(transcript), status.st_mtim});
    }
    // The sort is stable, so transcripts with equal times keep the listing's order.
    std::stable_sort(dated.begin(), dated.end(),
                     [](const Dated& a, const Dated& b) { return mtime_newer(a.modified, b.modified); });
    PromptHistorySessions order;
    order.reserve(dated.size());
    for (Dated& item : dated) {
        order.emplace_back(std::move(item.entry.session_id), std::move(item.entry.path));
    }
    return order;
}

// Linear search that returns the first session with that id.
std::optional<std::size_t> index_of(const PromptHistorySessions& order, std::string_view id) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i].first == id) return i;
    }
    return std::nullopt;
}

std::shared_ptr<const PromptHistorySessions> without_hidden(
    std::shared_ptr<const PromptHistorySessions> order, const std::set<std::string>& hidden) {
    const auto is_hidden = [&](const auto& session) { return hidden.contains(session.first); };
    // When nothing in `order` is hidden, the same shared list is returned without a copy.
    // Otherwise a copy is filtered, so the shared list is never changed.
    if (hidden.empty() || std::none_of(order->begin(), order->end(), is_hidden)) return order;
    auto visible = std::make_shared<PromptHistorySessions>(*order);
    std::erase_if(*visible, is_hidden);
    return visible;
}

}  // namespace session
