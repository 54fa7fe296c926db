// The python-runtime.* methods: "python-runtime.prepare" starts preparing the managed
// Python environment of a request's directory ahead of use and answers at once,
// "python-runtime.status" reads the preparation's state and "python-runtime.abandon"
// gives it up. The state itself lives in tools/python and is shared by all requests.
#pragma once

#include "cli-core/handler/method_table.h"
#include "tools/python/env_prewarm.h"

namespace cli_core::handler::python_runtime {

// The directories and scope of a request's params ("cwd", else the process's current
// directory, else "."; "workspace"; "runtime_cwd"; "runtime_scope").
tools::python::PrewarmPlace resolve_place(const Request& request);

// Any other name of the family is -1 "unknown python-runtime method: <name>".
Response handle(Request request, HandlerContext context);

}  // namespace cli_core::handler::python_runtime
