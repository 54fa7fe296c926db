#include "session/image_refs.h"

#include <nlohmann/json.hpp>

#include <cerrno>

#include "platform/base64.h"
#include "platform/unicode.h"
#include "session/private_files.h"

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

std::expected<void, SessionError> hydrate_image_block(Json& block, const ImageStore& images) {
    if (!has_type(block, "image")) return {};
    auto source = block.find("source");
    if (source == block.end() || !source->is_object() || !has_type(*source, "file_ref")) return {};
    auto ref = source->find("ref");
    if (ref == source->end() || !ref->is_string()) return {};
    auto path = images.resolve_ref(ref->get_ref<const std::string&>());
    if (!path) return std::unexpected(SessionError::from(path.error()));
    auto bytes = read_file_if_exists(*path);
    if (!bytes) return std::unexpected(SessionError::io(bytes.error()));
    if (!*bytes) return std::unexpected(SessionError::io(ENOENT));
    (*source)["type"] = "base64";
    (*source)["data"] = platform::base64_encode(**bytes);
    return {};
}

}  // namespace

void dehydrate_image_refs(Json& value) {
    if (value.is_array()) {
        for (Json& element : value) dehydrate_image_refs(element);
        return;
    }
    if (!value.is_object()) return;
    if (has_type(value, "image")) {
        auto source = value.find("source");
        if (source != value.end() && source->is_object()) {
            auto ref = source->find("ref");
            if (ref != source->end() && ref->is_string() &&
                !platform::is_blank(ref->get_ref<const std::string&>())) {
                (*source)["type"] = "file_ref";
                source->erase("data");
            }
        }
    }
    for (auto member = value.begin(); member != value.end(); ++member) {
        if (is_searched_member(value, member.key())) dehydrate_image_refs(member.value());
    }
}

std::expected<void, SessionError> hydrate_image_refs(Json& message, const ImageStore& images) {
    if (message.is_array()) {
        for (Json& element : message) {
            if (auto hydrated = hydrate_image_refs(element, images); !hydrated) return hydrated;
        }
        return {};
    }
    if (!message.is_object()) return {};
    if (auto hydrated = hydrate_image_block(message, images); !hydrated) return hydrated;
    for (auto member = message.begin(); member != message.end(); ++member) {
        if (!is_searched_member(message, member.key())) continue;
        if (auto hydrated = hydrate_image_refs(member.value(), images); !hydrated) return hydrated;
    }
    return {};
}

}  // namespace session
