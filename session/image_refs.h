// Images of stored messages: a transcript line keeps only an image's image-store
// reference (dehydrating), and a load reads the image back inline (hydrating).
//
// An image block is any object whose "type" is "image", at any depth of a message
// value, except inside the "input" of a tool call: a tool call's input is the model's
// own text and is stored and loaded exactly as it came.
#pragma once

#include "platform/json.h"
#include "session/error.h"
#include "session/image_store.h"

namespace session {

// Every image block whose source carries a non-blank string "ref" naming a regular
// file that `images` resolves gets source "type" "file_ref" and loses its "data". An
// image whose reference would not load back keeps its data inline. Never fails, never
// reads or writes an image file.
void dehydrate_image_refs(platform::Json& value, const ImageStore& images);

// Gives every dehydrated image block of `message` its file's bytes again (source
// "type" "base64", "data" the encoded bytes, "ref" kept). A block whose reference the
// image store refuses or whose file cannot be read becomes the text block
// "[image unavailable: <ref>]", with a warning in the log. Never fails.
void hydrate_image_refs(platform::Json& message, const ImageStore& images);

}  // namespace session
