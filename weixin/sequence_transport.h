// A transport that answers from scripted replies, so that a host can test its polling
// logic without a network. Lives for one request; one caller at a time.
#pragma once

#include <deque>
#include <vector>

#include "weixin/transport.h"

namespace weixin {

class SequenceTransport : public WeixinTransport {
public:
    explicit SequenceTransport(std::vector<SequenceTransportStep> steps);

    // Records the request (as given, without "base_info"), then gives the next scripted
    // reply; "sequence transport exhausted" once none is left.
    [[nodiscard]] std::expected<platform::Json, std::string> post(
        const WeixinTransportRequest& request) override;

    // Every request posted so far, in order.
    const std::vector<WeixinTransportRequest>& requests() const { return requests_; }
    std::vector<WeixinTransportRequest> take_requests() { return std::move(requests_); }

private:
    std::deque<SequenceTransportStep> steps_;
    std::vector<WeixinTransportRequest> requests_;
};

}  // namespace weixin
