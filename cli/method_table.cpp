#include "cli/method_table.h"

#include "cli-core/handler/permission.h"
#include "cli-core/handler/rollback.h"

namespace cli {

cli_core::handler::MethodTable build_method_table() {
    cli_core::handler::MethodTable table;
    table.set_family(cli_core::handler::MethodFamily::Backup, cli_core::handler::rollback::handle);
    table.set_permission(cli_core::handler::permission::handle);
    return table;
}

}  // namespace cli
