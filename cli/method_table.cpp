#include "cli/method_table.h"

#include "cli-core/handler/config.h"
#include "cli-core/handler/hooks.h"
#include "cli-core/handler/skills.h"

namespace cli {

cli_core::handler::MethodTable build_method_table() {
    using cli_core::handler::MethodFamily;
    namespace handler = cli_core::handler;
    cli_core::handler::MethodTable table;
    table.set_family(MethodFamily::Config, handler::config_methods::handle);
    table.set_family(MethodFamily::Hooks, handler::hooks_methods::handle);
    table.set_family(MethodFamily::Skills, handler::skills_methods::handle);
    return table;
}

}  // namespace cli
