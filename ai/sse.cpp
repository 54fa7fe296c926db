/*
 * Turns raw response-body pieces into event payloads in two layers. SseParser joins lines across
 * piece boundaries and folds field lines into pending events. SsePayloadStream pulls pieces from
 * its source, passes only UTF-8-validated bytes to the parser, and queues what it yields for
 * delivery one item at a time. One parser serves a stream for its whole life, so partial lines and
 * half-built events carry over between pulls.
 */
#include "ai/sse.h"

#include <charconv>
#include <cstring>
#include <utility>

#include "platform/unicode.h"

namespace ai {

namespace {

bool is_done_marker(std::string_view data) { return platform::trim_white_space(data) == "[DONE]"; }

// Position of the next CR or LF at or after `from`, or npos.
std::size_t find_line_end(std::string_view text, std::size_t from) {
    // The LF is found first and the CR is searched only before it, so the earlier terminator wins:
    // in "ab\r\ncd" from 0 the LF is at 3, the CR search covers "ab\r" and returns 2.
    const char* begin = text.data() + from;
    std::size_t left = text.size() - from;
    const void* lf = std::memchr(begin, '\n', left);
    std::size_t limit = lf ? static_cast<const char*>(lf) - begin : left;
    const void* cr = std::memchr(begin, '\r', limit);
    if (cr) return from + (static_cast<const char*>(cr) - begin);
    return lf ? from + limit : std::string_view::npos;
}

}  // namespace

void SseParser::feed(std::string_view text, std::vector<SsePayload>& out) {
    if (!started_ && !text.empty()) {
        started_ = true;
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    }
    std::size_t pos = 0;
    // A CR that ended the previous piece may be the first half of a CR LF pair, so a leading LF
    // here must not end a second, empty line, which would dispatch the pending event.
    if (skip_lf_ && !text.empty()) {
        skip_lf_ = false;
        if (text.front() == '\n') pos = 1;
    }
    while (pos < text.size()) {
        std::size_t end = find_line_end(text, pos);
        if (end == std::string_view::npos) {
            partial_line_.append(text.substr(pos));
            return;
        }
        if (partial_line_.empty()) {
            line(text.substr(pos, end - pos), out);
        } else {
            partial_line_.append(text.substr(pos, end - pos));
            line(partial_line_, out);
            partial_line_.clear();
        }
        pos = end + 1;
        if (text[end] == '\r') {
            if (pos < text.size()) {
                if (text[pos] == '\n') ++pos;
            } else {
                skip_lf_ = true;
            }
        }
    }
}

void SseParser::line(std::string_view text, std::vector<SsePayload>& out) {
    if (text.empty()) {
        dispatch(out);
        return;
    }
    // A line starting with a colon is a comment. A line without a colon is a field name with an
    // empty value, and only one space after the colon is dropped.
    if (text.front() == ':') return;
    std::string_view field = text;
    std::string_view value;
    if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        field = text.substr(0, colon);
        value = text.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "data") {
        data_.append(value);
        data_ += '\n';
    } else if (field == "event") {
        event_type_.assign(value);
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
    } else if (field == "retry") {
        std::uint64_t ms = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // Only a non-empty run of decimal digits sets retry; "12s", "-1" or a value overflowing 64
        // bits leaves it unchanged.
        if (!value.empty() && error == std::errc() && end == value.data() + value.size()) {
            retry_ = std::chrono::milliseconds(ms);
        }
    }
}

void SseParser::dispatch(std::vector<SsePayload>& out) {
    // A blank line with no data lines dispatches nothing and drops the pending event name and
    // retry. A bare "data:" line still counts, because data_ is then "\n", so it yields an event
    // with empty data.
    if (data_.empty()) {
        event_type_.clear();
        retry_.reset();
        return;
    }
    data_.pop_back();
    SsePayload payload;
    payload.event = event_type_.empty() ? "message" : std::move(event_type_);
    payload.data = std::move(data_);
    // The id is copied, not cleared, so later events without an id line keep reporting it.
    payload.id = last_id_;
    payload.retry = std::exchange(retry_, std::nullopt);
    out.push_back(std::move(payload));
    event_type_.clear();
    data_.clear();
}

std::optional<SseItem> SsePayloadStream::next() {
    while (ready_.empty() && !finished_) {
        auto chunk = source_();
        if (!chunk) {
            ready_.emplace_back(std::move(chunk.error()));
            finished_ = true;
            break;
        }
        if (!*chunk) {
            // The validator gets a last check at the end of the body, and a failure it reports
            // becomes the final item; an unterminated last line or an event without its closing
            // blank line is never dispatched.
            if (auto failure = utf8_.finish()) ready_.emplace_back(SseFailure{*failure});
            finished_ = true;
            break;
        }
        auto invalid = utf8_.push(**chunk, valid_);
        scratch_.clear();
        parser_.feed(valid_, scratch_);
        accept(scratch_);
        // Payloads parsed from the valid bytes are queued before the UTF-8 failure, unless a
        // "[DONE]" among them already ended the sequence, which then ends silently.
        if (invalid && !finished_) {
            ready_.emplace_back(SseFailure{*invalid});
            finished_ = true;
        }
    }
    if (ready_.empty()) return std::nullopt;
    SseItem item = std::move(ready_.front());
    ready_.pop_front();
    return item;
}

void SsePayloadStream::accept(std::vector<SsePayload>& events) {
    for (auto& event : events) {
        // Payloads after "[DONE]" in the same batch are dropped.
        if (finished_) return;
        if (is_done_marker(event.data)) {
            finished_ = true;
            return;
        }
        ready_.emplace_back(std::move(event));
    }
}

}  // namespace ai
