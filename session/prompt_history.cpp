/*
 * Turns transcript lines into prompt-history values and reads transcripts backwards.
 * parse_prompt_history_meta reads the side file into a map from record id to supplement.
 * parse_prompt_history_value parses one line with parse_record_line, keeps only user messages, and
 * prefers the map's display text over the message's own text parts. ReverseLineReader hands out
 * lines from a position towards the file's start, each with the offset of its first byte, which is
 * what a cursor stores.
 */
#include "session/prompt_history.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/json_reader.h"
#include "platform/record_form.h"
#include "platform/unicode.h"
#include "session/records.h"

namespace session {
namespace {

using platform::Json;

constexpr std::size_t kChunk = 8192;
// The names follow the order of the enumerators Older and Newer, and are given to read_enum.
constexpr std::string_view kDirectionNames[] = {"older", "newer"};

platform::ReadResult<PromptHistoryMessageSupplement> read_supplement(const Json& value) {
    static constexpr platform::RecordForm form{
        "struct PromptHistoryMessageSupplement",
        platform::optional_field("displayText", &PromptHistoryMessageSupplement::display_text)};
    return form.read(value);
}

// Text that is only white space counts as no text, so a prompt made of blanks never shows in the
// history.
std::optional<std::string> trimmed_text(std::string_view text) {
    const std::string_view trimmed = platform::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The text parts of a user message's content, trimmed and joined by line feeds.
std::optional<std::string> content_text(const Json& content) {
    // A string content is one text. In an array only objects whose "type" is "text" and whose
    // "text" is a string count. For example, [{"type":"text","text":" a
    // "},{"type":"image"},{"type":"text","text":"b"}] gives "a\nb", and a blank text block adds no
    // line feed.
    if (content.is_string()) return trimmed_text(content.get_ref<const std::string&>());
    if (!content.is_array()) return std::nullopt;
    std::string joined;
    bool any = false;
    for (const Json& block : content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        auto text = block.find("text");
        if (type == block.end() || *type != "text" || text == block.end() || !text->is_string()) {
            continue;
        }
        auto part = trimmed_text(text->get_ref<const std::string&>());
        if (!part) continue;
        if (any) joined += '\n';
        joined += *part;
        any = true;
    }
    if (!any) return std::nullopt;
    return joined;
}

}  // namespace

platform::ReadResult<PromptHistoryDirection> read_json(const Json& value,
                                                       std::type_identity<PromptHistoryDirection>) {
    return platform::read_enum<PromptHistoryDirection>(value, kDirectionNames);
}

platform::ReadResult<PromptHistoryCursor> read_json(const Json& value,
                                                    std::type_identity<PromptHistoryCursor>) {
    static constexpr platform::RecordForm form{
        "struct PromptHistoryCursor",
        platform::required_field("session_id", &PromptHistoryCursor::session_id),
        platform::required_field("offset", &PromptHistoryCursor::offset)};
    return form.read(value);
}

Json to_json(const PromptHistoryEntry& entry) {
    return {{"cursor", {{"offset", entry.cursor.offset}, {"session_id", entry.cursor.session_id}}},
            {"value", entry.value}};
}

PromptHistorySessionMeta parse_prompt_history_meta(std::string_view text) {
    // A repeated key anywhere makes the parse fail, and the side file then reads as empty.
    static const platform::JsonParseOptions options{platform::reject_all_duplicates()};
    auto value = platform::parse_json(text, options);
    if (!value || !value->is_object()) return {};
    auto messages = value->find("messages");
    if (messages == value->end() || messages->is_null()) return {};
    if (!messages->is_object()) return {};
    PromptHistorySessionMeta meta;
    for (auto member = messages->begin(); member != messages->end(); ++member) {
        auto supplement = read_supplement(member.value());
        // One unreadable supplement discards the whole side file, not just that entry, so each
        // message falls back to its stored text.
        if (!supplement) return {};
        meta.messages.emplace(member.key(), std::move(*supplement));
    }
    return meta;
}

std::expected<std::optional<std::string>, SessionError> parse_prompt_history_value(
    std::string_view line, const PromptHistorySessionMeta& meta) {
    line = platform::trim_white_space(line);
    // Blank lines are returned as no prompt before any parsing, so they never become errors.
    if (line.empty()) return std::nullopt;
    auto record = parse_record_line(line);
    // Only a line that fails to read as a record is an error. A valid record whose message is not
    // a user message just has no prompt.
    if (!record) return std::unexpected(SessionError::deserialize(std::move(record.error())));
    const Json& message = record->message;
    if (!message.is_object()) return std::nullopt;
    auto role = message.find("role");
    if (role == message.end() || *role != "user") return std::nullopt;
    // The record id is trimmed before the lookup. A display text that trims to nothing falls
    // through to the message content, so it does not hide the prompt.
    if (record->record_id && !meta.messages.empty()) {
        auto found = meta.messages.find(std::string(platform::trim_white_space(*record->record_id)));
        if (found != meta.messages.end() && found->second.display_text) {
            if (auto display = trimmed_text(*found->second.display_text)) return display;
        }
    }
    auto content = message.find("content");
    if (content == message.end()) return std::nullopt;
    return content_text(*content);
}

// Reads later use pread at explicit positions, so the descriptor offset this seek moves plays no
// part in them. Clamping to the length means a cursor beyond a shortened file starts at its end.
std::expected<ReverseLineReader, int> ReverseLineReader::open(int fd, std::uint64_t start) {
    const off_t length = lseek(fd, 0, SEEK_END);
    if (length < 0) return std::unexpected(errno);
    return ReverseLineReader(fd, std::min<std::uint64_t>(start, static_cast<std::uint64_t>(length)));
}

// Each pass either hands out the text after the last line feed in the buffer, or reads one more
// chunk before pos_ and loops. Example, "a\nbc\n" from 5: the whole file is read; then come "" at
// offset 5 (after the final feed), "bc" at 2, "a" at 0, then none.
std::expected<std::optional<std::pair<std::string, std::uint64_t>>, int> ReverseLineReader::next_line() {
    while (true) {
        if (pos_ == 0 && buffer_.empty()) return std::nullopt;
        std::string line;
        std::uint64_t offset = 0;
        const std::size_t line_feed = buffer_.rfind('\n');
        if (line_feed != std::string::npos) {
            line = buffer_.substr(line_feed + 1);
            buffer_.resize(line_feed);
            // pos_ is the file position of buffer_[0], so the byte after the feed sits at pos_ +
            // line_feed + 1.
            offset = pos_ + line_feed + 1;
        } else if (pos_ == 0) {
            line = std::move(buffer_);
            buffer_.clear();
        } else {
            // A long line is read in ever larger chunks, so that prepending stays linear.
            const std::size_t want = std::max(kChunk, buffer_.size());
            // The chunk is capped at pos_, so a read never reaches before the start of the file.
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(pos_, want));
            pos_ -= size;
            std::string chunk(size, '\0');
            const ssize_t got = pread(fd_, chunk.data(), size, static_cast<off_t>(pos_));
            if (got < 0) return std::unexpected(errno);
            // pos_ has already moved back by the full size, so a short read would misplace bytes;
            // it fails instead.
            if (static_cast<std::size_t>(got) != size) return std::unexpected(EIO);
            buffer_.insert(0, chunk);
            continue;
        }
        if (line.ends_with('\r')) line.pop_back();
        return std::make_pair(platform::decode_utf8_lossy(line), offset);
    }
}

}  // namespace session
