#include "cli/method_table.h"

#include "cli-core/handler/temporal.h"

namespace cli {

cli_core::handler::MethodTable build_method_table() {
    using cli_core::handler::MethodFamily;
    cli_core::handler::MethodTable table;
    table.set_family(MethodFamily::Temporal, [](cli_core::Request request, cli_core::handler::HandlerContext) {
        return cli_core::handler::temporal::handle(std::move(request));
    });
    return table;
}

}  // namespace cli
