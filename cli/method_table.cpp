#include "cli/method_table.h"

namespace cli {

cli_core::handler::MethodTable build_method_table() {
    cli_core::handler::MethodTable table;
    return table;
}

}  // namespace cli
