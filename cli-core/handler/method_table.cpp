/*
 * Holds one handler per method family, indexed by the numeric value of MethodFamily, which the
 * static_assert on kFamilyRoutes keeps equal to each route's place. build_method_table fills all
 * eleven family slots, the permission route and both agent routes, so no slot of the table it
 * returns is empty.
 */
#include "cli-core/handler/method_table.h"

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

namespace cli_core::handler {

// Replaces any handler set earlier for the same family.
void MethodTable::set_family(MethodFamily family, FamilyHandler handler) {
    families_[static_cast<std::size_t>(family)] = std::move(handler);
}

const FamilyHandler& MethodTable::family(MethodFamily family) const {
    return families_[static_cast<std::size_t>(family)];
}

MethodTable build_method_table() {
    MethodTable table;
    table.set_family(MethodFamily::Backup, rollback::handle);
    table.set_family(MethodFamily::Config, config_methods::handle);
    table.set_family(MethodFamily::Hooks, hooks_methods::handle);
    table.set_family(MethodFamily::Skills, skills_methods::handle);
    // The temporal handler takes only the request, so the lambda drops the context.
    table.set_family(MethodFamily::Temporal, [](Request request, HandlerContext) {
        return temporal::handle(std::move(request));
    });
    table.set_family(MethodFamily::Images, handle_images);
    table.set_family(MethodFamily::Ocr, ocr::handle);
    table.set_family(MethodFamily::PythonRuntime, python_runtime::handle);
    table.set_family(MethodFamily::Session, handle_session);
    // The tool family gets its profile-aware entry point, unlike the plain handle of the other
    // families.
    table.set_family(MethodFamily::Tool, tool::handle_with_profile);
    table.set_family(MethodFamily::Weixin, weixin_methods::handle);
    table.set_permission(permission::handle);
    table.set_agent_chat(cli_core::agent::handle_chat);
    table.set_agent_compact(cli_core::agent::handle_compact);
    return table;
}

}  // namespace cli_core::handler
