// Shared set-up of the adapter tests: a fake service on 127.0.0.1 streaming recorded
// bodies, and collection of a stream's items.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ai/provider_factory.h"
#include "testkit/fake_http_server.h"

namespace ai::testing {

// Binary mode keeps every byte of the recording, CR bytes included, so tests see the body exactly
// as stored.
inline std::string load_recording(const std::string& name) {
    std::ifstream file(std::string(KESTRUNE_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// `body` cut into pieces of `size` bytes, splitting frames and characters anywhere.
inline std::vector<std::string> split_body(const std::string& body, std::size_t size) {
    std::vector<std::string> pieces;
    // Each piece starts `size` bytes after the last, and only the final piece can be shorter. A
    // 10-byte body with size 4 gives pieces of 4, 4 and 2 bytes; an empty body gives none.
    for (std::size_t at = 0; at < body.size(); at += size) pieces.push_back(body.substr(at, size));
    return pieces;
}

class ProviderTest : public ::testing::Test {
protected:
    // Proxy variables are cleared before each test so that requests meant for the local fake
    // server are not routed through a proxy named in the environment.
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }

    std::shared_ptr<Provider> provider(ProviderKind kind, std::string api_key = "test-key") {
        // The configured model differs from the "m" that options() asks for, so tests can tell
        // which one reaches the request.
        return create_provider(ProviderConfig{.api_key = std::move(api_key),
                                              .model = "configured",
                                              .base_url = server.url(),
                                              .extra_headers = std::nullopt,
                                              .kind = kind});
    }

    static StreamOptions options(std::optional<platform::CancellationToken> cancel = std::nullopt) {
        StreamOptions options{.model = "m", .messages = {UserMessage{"hi"}}};
        options.cancel = std::move(cancel);
        return options;
    }

    static std::vector<StreamEvent> collect(const Provider& provider, StreamOptions options) {
        std::vector<StreamEvent> events;
        // Pulls items until next() returns an empty optional, keeping their order.
        auto stream = provider.stream(std::move(options));
        while (auto event = stream->next()) events.push_back(std::move(*event));
        return events;
    }

    // The events up to and without the last, which must be Done; its message.
    static AssistantMessage done_message(const std::vector<StreamEvent>& events) {
        // These are EXPECT rather than ASSERT checks because gtest's ASSERT macros only work in
        // functions returning void. A failed check still returns an empty message, so the caller
        // can go on.
        EXPECT_FALSE(events.empty());
        if (events.empty()) return {};
        const auto* done = std::get_if<Done>(&events.back());
        EXPECT_NE(done, nullptr) << "last item is not Done";
        return done ? done->message : AssistantMessage{};
    }

    // The pointer points into `events`, so it is valid only while that vector lives unchanged. It
    // is null when the vector is empty or its last item is not an Error.
    static const LlmError* last_error(const std::vector<StreamEvent>& events) {
        if (events.empty()) return nullptr;
        const auto* error = std::get_if<Error>(&events.back());
        return error ? &error->error : nullptr;
    }

    // Each test gets its own server. provider() points the adapter at its url, and tests register
    // responses on it before calling.
    testkit::FakeHttpServer server;
};

}  // namespace ai::testing
