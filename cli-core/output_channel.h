// The output channel of a run: finished output lines on their way to the one writer.
#pragma once

#include <string>

#include "platform/channel.h"

namespace cli_core {

// Every task, broker and handler that writes lines holds a copy; one writer receives.
using OutputChannel = platform::Channel<std::string>;

}  // namespace cli_core
