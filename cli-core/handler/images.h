// The images.* methods: storing an image, dropping a conversation's images, and
// turning a reference into a file path.
#pragma once

#include "cli-core/handler/method_table.h"

namespace cli_core::handler {

// Answers every "images." method, unknown names with -1 "unknown images method: …".
// "images.save" and "images.delete-conversation" race the context's token.
Response handle_images(Request request, HandlerContext context);

}  // namespace cli_core::handler
