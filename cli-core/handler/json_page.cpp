#include "cli-core/handler/json_page.h"

#include "platform/huge_pages.h"
#include "platform/json_writer.h"

namespace cli_core::handler {

// Room for the page's other keys, so that adding them does not grow the text again.
constexpr std::size_t kEnvelopeRoom = 256;

JsonPageText::JsonPageText(std::uint64_t offset, std::optional<std::uint64_t> limit,
                           std::size_t expected_bytes)
    : offset_(offset), limit_(limit) {
    items_.reserve(expected_bytes + kEnvelopeRoom);
    platform::prefer_huge_pages(items_.data(), items_.capacity());
}

bool JsonPageText::next_in_page() const {
    return total_ >= offset_ && (!limit_ || taken_ < *limit_);
}

void JsonPageText::add(const nlohmann::json& item) {
    if (taken_ > 0) items_.push_back(',');
    platform::append_json(items_, item);
    ++taken_;
    ++total_;
}

std::string JsonPageText::finish(std::string_view items_key) && {
    // The envelope as the writer orders it, split where the (empty) items list stands.
    const std::string envelope = platform::write_json(nlohmann::json{{"limit", limit_.value_or(total_)},
                                                                     {"offset", offset_},
                                                                     {"total", total_},
                                                                     {items_key, nlohmann::json::array()}});
    const std::string slot = "\"" + std::string(items_key) + "\":[";
    const std::size_t split = envelope.find(slot) + slot.size();
    items_.append(envelope, split);
    items_.insert(0, envelope, 0, split);
    return std::move(items_);
}

}  // namespace cli_core::handler
