/*
 * Serves the three images methods over an ImageStore opened per request from images_dir, or from
 * the store's default when that param is absent. The method name is checked first and images_dir
 * next, both before the store is opened. "images.resolve-ref" is answered directly; the other two
 * go through respond_cancelable with a work lambda that captures a copy of the store and of its
 * inputs, and a second lambda that turns the work's result into the reply.
 */
#include "cli-core/handler/images.h"

#include "cli-core/handler/cancelable.h"
#include "cli-core/handler/request_params.h"
#include "platform/unicode.h"
#include "session/image_store.h"

namespace cli_core::handler {

using nlohmann::json;
Response handle_images(Request request, HandlerContext context) {
    const std::string& method = request.method;
    if (method != "images.save" && method != "images.delete-conversation" &&
        method != "images.resolve-ref") {
        return Response::err(std::move(request.id), kUnknownMethod, "unknown images method: " + method);
    }
    const RequestParams params(request.params);
    // Checked before the store is opened, so a refused images_dir never reaches ImageStore::open.
    if (auto refusal = params.blank_text_refusal({"images_dir"})) {
        return Response::err(std::move(request.id), kInvalidRequest, *refusal);
    }
    const auto images_dir = params.text("images_dir");
    const auto opened = session::ImageStore::open(
        images_dir ? std::optional<std::filesystem::path>(*images_dir) : std::nullopt);
    if (!opened) {
        return Response::err(std::move(request.id), kHandlingFailed, opened.error().message());
    }
    const session::ImageStore& store = *opened;
    // Moves request.id out; each use returns at once, so it runs at most once per request.
    const auto missing = [&](std::string_view what) {
        return Response::err(std::move(request.id), kInvalidRequest, what);
    };
    // Checked only after the store opened, so a store failure is reported even for a request
    // without params.
    if (!params.present()) return missing("missing params");
    if (method == "images.resolve-ref") {
        const auto ref = params.text("ref");
        if (!ref) return missing("missing params.ref");
        auto path = store.resolve_ref(*ref);
        if (!path) return Response::err(std::move(request.id), kHandlingFailed, path.error().message());
        // The path is decoded lossily so that bytes which are not UTF-8 still give a valid JSON
        // string.
        return Response::ok(std::move(request.id), json{{"path", platform::decode_utf8_lossy(path->string())}});
    }
    const auto conversation_id = params.text("conversation_id");
    if (!conversation_id) return missing("missing params.conversation_id");
    // An empty conversation_id is accepted here; only "images.save" refuses it below.
    if (method == "images.delete-conversation") {
        return respond_cancelable(std::move(request.id), context.cancel,
                   [store, id = *conversation_id] { return store.delete_conversation(id); },
                   [] { return json("ok"); });
    }
    if (conversation_id->empty()) {
        return missing("invalid params.conversation_id: must not be empty");
    }
    const auto media_type = params.text("media_type");
    if (!media_type) return missing("missing params.media_type");
    // Not const, so the image data can be moved into the work lambda instead of being copied.
    auto data = params.text("data");
    if (!data) return missing("missing params.data");
    return respond_cancelable(
        std::move(request.id), context.cancel,
        [store, id = *conversation_id, media_type = *media_type, data = std::move(*data),
         cancel = context.cancel] {
            // The token also reaches the store itself, as a null pointer when the request has
            // none, so a long save can stop midway.
            return store.save(id, media_type, data, cancel ? &*cancel : nullptr);
        },
        [](std::string ref) {
            return json{{"ref", std::move(ref)}};
        });
}

}  // namespace cli_core::handler
