// The pieces of the prompt-history walk through the transcripts of a sessions
// directory: the session order, opening and reading a transcript line by line, and the
// prompt a line holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "session/error.h"
#include "session/prompt_history.h"
#include "session/session_listing.h"
#include "session/store_cache.h"

namespace session {

// A prompt's text and the offset of its line; none when there is no such prompt.
using PromptFound = std::optional<std::pair<std::string, std::uint64_t>>;

// The prompt of a transcript line. A line that is not a record (a torn tail, a damaged
// line) holds no prompt; it is passed over with a warning, like a load passes over it.
[[nodiscard]] std::expected<std::optional<std::string>, SessionError> prompt_of_line(
    std::string_view session_id, std::string_view line, const PromptHistorySessionMeta& meta);

// The transcript opened for reading; none when it does not exist or is no regular
// file (never waited on).
[[nodiscard]] std::expected<platform::UniqueFd, SessionError> open_transcript(
    const std::filesystem::path& path);

// Reads whole lines forwards from the descriptor's position through a buffer.
class ForwardLineReader {
public:
    explicit ForwardLineReader(int fd) : fd_(fd) {}

    // The next line with its line feed (without one at the end of the file); empty at
    // the end. Fails with an errno.
    [[nodiscard]] std::expected<std::string, int> next_line();

private:
    int fd_;  // not owned
    std::string buffer_;
    std::size_t start_ = 0;
};

// The transcripts as the walk orders them: most recently modified first.
[[nodiscard]] std::expected<PromptHistorySessions, SessionError> newest_modified_first(
    std::vector<TranscriptEntry> transcripts);

std::optional<std::size_t> index_of(const PromptHistorySessions& order, std::string_view id);

// `order` without the sessions in `hidden`; the same list when none of them is there.
std::shared_ptr<const PromptHistorySessions> without_hidden(
    std::shared_ptr<const PromptHistorySessions> order, const std::set<std::string>& hidden);

}  // namespace session
