// The config.* methods: the host's access to "config.toml".
//
// Every method but "config.get-default-system-prompt" works on the file named by the
// `config_path` string param, else the default path. Reading methods load the file
// (creating it from the template when missing); changing methods hold the process-wide
// configuration lock from their load to their save, so concurrent changes of this
// process never lose each other. Runs on the request's thread.
#pragma once

#include "cli-core/handler/method_table.h"

namespace cli_core::handler::config_methods {

// Answers every "config." method; another name of the family is -1
// "unknown config method: <name>".
Response handle(Request request, HandlerContext context);

}  // namespace cli_core::handler::config_methods
