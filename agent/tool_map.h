// The tools of a run, shared with the calls that run them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tools/framework/tool.h"

namespace agent {

using ToolPtr = std::shared_ptr<const tools::Tool>;

// Tools by exact name.
using ToolMap = std::map<std::string, ToolPtr, std::less<>>;

}  // namespace agent
