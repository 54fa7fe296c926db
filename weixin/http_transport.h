// The transport that posts iLink calls over HTTP.
//
// Posts go over https only, or plain http when the base URL's host is loopback
// (localhost, 127.0.0.0/8, [::1]); redirects are not followed, so the bearer token
// never reaches another host. Failure texts quote the endpoint and status, never a
// header. One client per transport; nothing is kept between requests.
#pragma once

#include <string>

#include "platform/http.h"
#include "weixin/transport.h"

namespace weixin {

class HttpWeixinTransport : public WeixinTransport {
public:
    // `options` lets tests trust their own certificate; callers use the defaults.
    explicit HttpWeixinTransport(std::string base_url, platform::HttpClientOptions options = {});

    // Posts to "{base_url}/{endpoint}" with the iLink headers and body, within the
    // request's timeout for the whole exchange; a reply over 4 MiB fails its read. The
    // parsed reply of a 2xx status; else "iLink POST {endpoint} failed: ...", "... read
    // body failed: ...", "... invalid json: ..." or "... HTTP {code} {reason}: {first
    // 200 characters of the body}".
    [[nodiscard]] std::expected<platform::Json, std::string> post(
        const WeixinTransportRequest& request) override;

private:
    std::string base_url_;
    platform::HttpClient client_;
};

}  // namespace weixin
