#include "cli/method_table.h"

#include "cli-core/handler/permission.h"
#include "cli-core/handler/rollback.h"
#include "cli-core/handler/temporal.h"

namespace cli {

cli_core::handler::MethodTable build_method_table() {
    using cli_core::handler::MethodFamily;
    using cli_core::handler::HandlerContext;
    cli_core::handler::MethodTable table;
    table.set_family(MethodFamily::Backup, cli_core::handler::rollback::handle);
    table.set_permission(cli_core::handler::permission::handle);
    table.set_family(MethodFamily::Temporal, [](cli_core::Request request, HandlerContext) {
        return cli_core::handler::temporal::handle(std::move(request));
    });
    return table;
}

}  // namespace cli
