/*
 * Any source other than explicit_human_deny is written as "policy_deny".
 */
#include "tools/framework/tool_call.h"

namespace tools {

std::string_view to_string(ToolBlockSource source) {
    return source == ToolBlockSource::explicit_human_deny ? "explicit_human_deny" : "policy_deny";
}

}  // namespace tools
