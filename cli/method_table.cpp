/*
 * Builds the method table that routes each protocol method family to its handler, and fills the
 * separate permission, agent chat and agent compaction entries. The table is returned by value,
 * and the header says both the stdio server and one-shot runs use it. Each call builds a fresh
 * table, so registrations made here are the only ones a caller starts with.
 */
#include "cli/method_table.h"

#include "cli-core/handler/agent/chat_handler.h"
#include "cli-core/handler/agent/compact_handler.h"
#include "cli-core/handler/config.h"
#include "cli-core/handler/hooks.h"
#include "cli-core/handler/images.h"
#include "cli-core/handler/ocr.h"
#include "cli-core/handler/permission.h"
#include "cli-core/handler/python_runtime.h"
#include "cli-core/handler/rollback.h"
#include "cli-core/handler/session.h"
#include "cli-core/handler/skills.h"
#include "cli-core/handler/temporal.h"
#include "cli-core/handler/tool.h"
#include "cli-core/handler/weixin.h"

namespace cli {

cli_core::handler::MethodTable build_method_table() {
    using cli_core::handler::MethodFamily;
    namespace handler = cli_core::handler;
    cli_core::handler::MethodTable table;
    table.set_family(MethodFamily::Backup, handler::rollback::handle);
    table.set_family(MethodFamily::Config, handler::config_methods::handle);
    table.set_family(MethodFamily::Hooks, handler::hooks_methods::handle);
    table.set_family(MethodFamily::Skills, handler::skills_methods::handle);
    // The temporal handler takes only the request, so this lambda adapts it to the family handler
    // signature and drops the handler context it is given.
    table.set_family(MethodFamily::Temporal, [](cli_core::Request request, handler::HandlerContext) {
        return handler::temporal::handle(std::move(request));
    });
    table.set_family(MethodFamily::Images, handler::handle_images);
    table.set_family(MethodFamily::Ocr, handler::ocr::handle);
    table.set_family(MethodFamily::PythonRuntime, handler::python_runtime::handle);
    table.set_family(MethodFamily::Session, handler::handle_session);
    table.set_family(MethodFamily::Tool, handler::tool::handle_with_profile);
    table.set_family(MethodFamily::Weixin, handler::weixin_methods::handle);
    // Permission and the two agent routes have setters of their own instead of a family slot, so
    // they are registered apart from the families above.
    table.set_permission(handler::permission::handle);
    table.set_agent_chat(cli_core::agent::handle_chat);
    table.set_agent_compact(cli_core::agent::handle_compact);
    return table;
}

}  // namespace cli
