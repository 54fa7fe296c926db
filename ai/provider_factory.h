// create_provider: the one place that knows which adapter serves which ProviderKind.
#pragma once

#include <memory>

#include "ai/provider.h"

namespace ai {

// A new provider for `config`, with an HTTP client of its own (default settings: no
// timeout, no user agent, no proxy of the system's own). Never fails; unusable
// settings fail later as Error items of the stream.
std::shared_ptr<Provider> create_provider(ProviderConfig config);

}  // namespace ai
