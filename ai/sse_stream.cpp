#include "ai/sse_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "platform/json_writer.h"

namespace ai {

namespace {

LlmError aborted() { return LlmError::stream_error("Request aborted"); }

class SseEventStream final : public EventStream {
public:
    SseEventStream(std::shared_ptr<const platform::HttpClient> client,
                   std::unique_ptr<SseAdapter> adapter,
                   std::optional<platform::CancellationToken> cancel)
        : client_(std::move(client)), adapter_(std::move(adapter)), cancel_(std::move(cancel)) {}

    std::optional<StreamEvent> next() override {
        while (ready_.empty() && !finished_) {
            if (cancelled()) {
                end_with(aborted());
            } else if (!payloads_) {
                send();
            } else {
                read_payload();
            }
        }
        if (ready_.empty()) return std::nullopt;
        StreamEvent event = std::move(ready_.front());
        ready_.pop_front();
        return event;
    }

private:
    bool cancelled() const { return cancel_ && cancel_->is_cancelled(); }

    void end_with(LlmError error) {
        ready_.emplace_back(Error{LlmError(error.kind(), adapter_->redact(error.message()))});
        finished_ = true;
        payloads_.reset();
        response_.reset();
    }

    void send() {
        auto response = client_->send(adapter_->build_request(), cancel_);
        if (!response) {
            if (response.error().kind == platform::HttpError::Kind::Cancelled) {
                end_with(aborted());
            } else {
                end_with(LlmError::request_failed(response.error().message));
            }
            return;
        }
        response_.emplace(std::move(*response));
        int status = response_->status();
        if (status < 200 || status > 299) {
            end_with(map_http_error(*response_));
            return;
        }
        payloads_ = std::make_unique<SsePayloadStream>(
            [this]() -> std::expected<std::optional<std::string>, SseFailure> {
                auto chunk = response_->read_chunk();
                if (!chunk) {
                    bool cancelled = chunk.error().kind == platform::HttpError::Kind::Cancelled;
                    return std::unexpected(SseFailure{chunk.error().message, cancelled});
                }
                return std::move(*chunk);
            });
    }

    void read_payload() {
        auto item = payloads_->next();
        if (!item) {
            ready_.emplace_back(Done{adapter_->finish()});
            finished_ = true;
            payloads_.reset();
            response_.reset();
            return;
        }
        if (auto* failure = std::get_if<SseFailure>(&*item)) {
            end_with(failure->cancelled ? aborted() : LlmError::stream_error(failure->message));
            return;
        }
        scratch_.clear();
        adapter_->on_payload(std::get<SsePayload>(*item), scratch_);
        for (auto& event : scratch_) ready_.push_back(std::move(event));
    }

    std::shared_ptr<const platform::HttpClient> client_;
    std::unique_ptr<SseAdapter> adapter_;
    std::optional<platform::CancellationToken> cancel_;
    std::optional<platform::HttpResponse> response_;
    std::unique_ptr<SsePayloadStream> payloads_;
    std::deque<StreamEvent> ready_;
    std::vector<StreamEvent> scratch_;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<EventStream> make_sse_stream(std::shared_ptr<const platform::HttpClient> client,
                                             std::unique_ptr<SseAdapter> adapter,
                                             std::optional<platform::CancellationToken> cancel) {
    return std::make_unique<SseEventStream>(std::move(client), std::move(adapter),
                                            std::move(cancel));
}

platform::HttpRequest json_post(std::string url, platform::HeaderMap headers, const Json& body) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = platform::write_json(body);
    return request;
}

LlmError payload_parse_error(std::string_view reader_message, const SsePayload& payload) {
    return LlmError::parse_error(
        fmt::format("Failed to parse SSE payload: {} \u2014 event: {} id: {} raw: {}",
                    reader_message, payload.event, payload.id, payload.data));
}

platform::JsonParseOptions reject_repeated_keys(std::vector<std::string> record_keys) {
    std::sort(record_keys.begin(), record_keys.end());
    return platform::JsonParseOptions{
        [keys = std::move(record_keys)](std::size_t, std::string_view key) {
            return std::binary_search(keys.begin(), keys.end(), key);
        }};
}

ReadResult<Json> parse_payload_json(std::string_view data,
                                    const platform::JsonParseOptions& options) {
    auto json = platform::parse_json(data, options);
    if (!json) return std::unexpected(std::move(json.error().message));
    return std::move(*json);
}

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string redact_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    auto replace_all = [&text](std::string_view needle) {
        for (std::size_t at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at)) {
            text.replace(at, needle.size(), "[redacted]");
            at += 10;
        }
    };
    replace_all(secret);
    std::string encoded = percent_encode(secret);
    if (encoded != secret) replace_all(encoded);
    return text;
}

std::string stream_error_message(const Json& error) {
    if (error.is_string()) return error.get<std::string>();
    if (const Json* message = error.is_object() ? find_member(error, "message") : nullptr;
        message && message->is_string()) {
        return message->get<std::string>();
    }
    return platform::write_json(error);
}

std::string join_base_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + std::string(path);
}

Json temperature_json(float temperature) {
    double widened = temperature;
    if (!std::isfinite(widened)) return nullptr;
    return widened;
}

void add_extra_headers(platform::HeaderMap& headers,
                       const std::optional<std::map<std::string, std::string>>& extra) {
    if (!extra) return;
    for (const auto& [name, value] : *extra) {
        if (platform::is_valid_header_name(name) && platform::is_valid_header_value(value))
            headers.set(name, value);
    }
}

}  // namespace ai
