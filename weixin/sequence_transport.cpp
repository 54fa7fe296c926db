/*
 * Serves scripted replies from a queue, oldest first, recording each request before answering.
 * Even a post made after the script has run out is therefore recorded, and its failure is
 * "sequence transport exhausted".
 */
#include "weixin/sequence_transport.h"

#include <nlohmann/json.hpp>

namespace weixin {

SequenceTransport::SequenceTransport(std::vector<SequenceTransportStep> steps)
    : steps_(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end())) {}

std::expected<platform::Json, std::string> SequenceTransport::post(
    const WeixinTransportRequest& request) {
    requests_.push_back(request);
    if (steps_.empty()) return std::unexpected(std::string("sequence transport exhausted"));
    SequenceTransportStep step = std::move(steps_.front());
    steps_.pop_front();
    // A step scripted as a string becomes a failure carrying that text; any other step is returned
    // as its JSON reply.
    if (auto* failure = std::get_if<std::string>(&step.reply)) return std::unexpected(*failure);
    return std::get<platform::Json>(std::move(step.reply));
}

}  // namespace weixin
