#include "session/image_refs.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "platform/base64.h"
#include "platform/file_contents.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace session {
namespace {

using platform::Json;

bool has_type(const Json& object, std::string_view type) {
    auto found = object.find("type");
    return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == type;
}

// The members of `object` that may hold image blocks: all but a tool call's input.
bool is_searched_member(const Json& object, const std::string& key) {
    return !(key == "input" && has_type(object, "tool_use"));
}

// The largest image file a load puts back inline.
constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{64} << 20;

// Whether the reference names a regular file that a load can read back.
bool loads_back(const std::string& reference, const ImageStore& images) {
    auto path = images.resolve_ref(reference);
    struct stat status {};
    return path && stat(path->c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The bytes of the referenced image as base64, or why they cannot be had.
std::expected<std::string, std::string> read_image_data(const std::string& reference,
                                                        const ImageStore& images) {
    auto path = images.resolve_ref(reference);
    if (!path) return std::unexpected(SessionError::from(path.error()).message());
    auto bytes = platform::read_regular_file(*path, kMaxImageFileBytes);
    if (!bytes) return std::unexpected("IO error: " + bytes.error().message());
    return platform::base64_encode(*bytes);
}

// An image whose file cannot be read back becomes a short text naming its reference,
// so the rest of the conversation still loads; the stored line keeps the reference.
void replace_with_placeholder(Json& block, const std::string& reference, std::string_view reason) {
    platform::log_event(platform::LogLevel::warn, "session", "stored image could not be loaded",
                        {{"ref", reference}, {"error", reason}});
    block = Json{{"text", "[image unavailable: " + reference + "]"}, {"type", "text"}};
}

void hydrate_image_block(Json& block, const ImageStore& images) {
    if (!has_type(block, "image")) return;
    auto source = block.find("source");
    if (source == block.end() || !source->is_object() || !has_type(*source, "file_ref")) return;
    auto ref = source->find("ref");
    if (ref == source->end() || !ref->is_string()) return;
    const std::string reference = ref->get<std::string>();
    auto data = read_image_data(reference, images);
    if (!data) return replace_with_placeholder(block, reference, data.error());
    (*source)["type"] = "base64";
    (*source)["data"] = std::move(*data);
}

}  // namespace

void dehydrate_image_refs(Json& value, const ImageStore& images) {
    if (value.is_array()) {
        for (Json& element : value) dehydrate_image_refs(element, images);
        return;
    }
    if (!value.is_object()) return;
    if (has_type(value, "image")) {
        auto source = value.find("source");
        if (source != value.end() && source->is_object()) {
            auto ref = source->find("ref");
            if (ref != source->end() && ref->is_string() &&
                !platform::is_blank(ref->get_ref<const std::string&>()) &&
                loads_back(ref->get_ref<const std::string&>(), images)) {
                (*source)["type"] = "file_ref";
                source->erase("data");
            }
        }
    }
    for (auto member = value.begin(); member != value.end(); ++member) {
        if (is_searched_member(value, member.key())) dehydrate_image_refs(member.value(), images);
    }
}

void hydrate_image_refs(Json& message, const ImageStore& images) {
    if (message.is_array()) {
        for (Json& element : message) hydrate_image_refs(element, images);
        return;
    }
    if (!message.is_object()) return;
    hydrate_image_block(message, images);
    for (auto member = message.begin(); member != message.end(); ++member) {
        if (is_searched_member(message, member.key())) hydrate_image_refs(member.value(), images);
    }
}

}  // namespace session
