// Images of stored messages: a transcript line keeps only an image's image-store
// reference (dehydrating), and a load reads the image back inline (hydrating).
//
// An image block is any object whose "type" is "image", at any depth of a message
// value, except inside the "input" of a tool call: a tool call's input is the model's
// own text and is stored and loaded exactly as it came.
#pragma once

#include <expected>

#include "platform/json.h"
#include "session/error.h"
#include "session/image_store.h"

namespace session {

// Every image block whose source carries a non-blank string "ref" gets source "type"
// "file_ref" and loses its "data". Never fails, never touches a file.
void dehydrate_image_refs(platform::Json& value);

// Gives every dehydrated image block of `message` its file's bytes again (source
// "type" "base64", "data" the encoded bytes, "ref" kept), in document order with
// object members in key order. The first reference the image store refuses
// (ImageStore) or file that cannot be read (Io) ends it.
[[nodiscard]] std::expected<void, SessionError> hydrate_image_refs(platform::Json& message,
                                                                   const ImageStore& images);

}  // namespace session
