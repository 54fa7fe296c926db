#include "cli/method_table.h"

#include "cli-core/handler/images.h"
#include "cli-core/handler/session.h"

namespace cli {

cli_core::handler::MethodTable build_method_table() {
    cli_core::handler::MethodTable table;
    table.set_family(cli_core::handler::MethodFamily::Images, cli_core::handler::handle_images);
    table.set_family(cli_core::handler::MethodFamily::Session, cli_core::handler::handle_session);
    return table;
}

}  // namespace cli
