// The tool "web_fetch": one web resource fetched with GET and returned as text, behind
// the private-address guard (tools/web/web_address_guard.h), which judges every redirect
// hop, and with each connection pinned to the addresses the guard accepted for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host_lookup.h"
#include "platform/http.h"
#include "tools/framework/tool.h"

namespace tools {

namespace web_fetch {

// What a WebFetchTool reaches the outside world through; tests replace the resolver
// and map connections to a loopback server.
struct Seams {
    platform::HostResolver resolver = platform::lookup_host;
    platform::HttpClientOptions client_options{};
};

// `ToolResult::error` of "{code}: {message}".
ToolResult error_result(std::string_view code, std::string_view message);

// "text/..." and the JSON, XML, XHTML and JavaScript types; `type` is normalised.
bool is_supported_text_type(std::string_view type);

// `text` when it fits `max_bytes`; else its head (cut at a character boundary, or at
// the last line feed when that lies beyond four fifths of `max_bytes`), two line feeds
// and "[Truncated: showing {kept} of {total}]".
std::string truncate_text(std::string_view text, std::size_t max_bytes);

}  // namespace web_fetch

// Shared by concurrent calls: the HTTP client (its own, redirects handed back) is
// thread-safe and a call keeps its state to itself. Offered to chats and to
// tool.execute by whoever builds their tool lists.
class WebFetchTool : public Tool {
public:
    WebFetchTool();
    explicit WebFetchTool(web_fetch::Seams seams);

    std::string_view name() const override { return "web_fetch"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    std::optional<std::string> prompt_snippet() const override;
    std::optional<std::vector<std::string>> prompt_guidelines() const override;
    // Runs the fetch under one deadline ("timeout_ms"); `cancel` ends it early (its
    // result is then a network failure nobody reads). Progress is not reported.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    platform::HostResolver resolver_;
    std::shared_ptr<const platform::HttpClient> client_;
};

}  // namespace tools
