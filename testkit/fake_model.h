// A fake model service on loopback: scripted streamed replies in the wire form of the
// Anthropic-style, OpenAI-compatible and Gemini-style dialects.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testkit/fake_http_server.h"

namespace testkit {

// How one dialect streams a reply: a text, or a single tool call.
struct ModelDialect {
    const char* provider_type;  // the inline "provider_type" of a chat request
    std::string path;           // for the model "m"
    std::function<std::string(const std::string& text)> text;
    std::function<std::string(const std::string& id, const std::string& name,
                              const nlohmann::json& input)>
        call;
};

extern const ModelDialect kAnthropicDialect;
extern const ModelDialect kOpenAiDialect;
extern const ModelDialect kGeminiDialect;

// Serves the scripted replies in order on the dialect's path, then status 500.
// Thread-safe.
class FakeModel {
public:
    FakeModel(const ModelDialect& dialect, std::vector<FakeResponse> replies);
    // The request bodies the model received, in order.
    std::vector<nlohmann::json> bodies() const;

    FakeHttpServer server;

private:
    std::mutex mutex_;
    std::vector<FakeResponse> replies_;  // guarded by mutex_
    std::size_t next_ = 0;               // guarded by mutex_
};

}  // namespace testkit
