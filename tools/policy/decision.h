// The answer of the permission policy for one tool call.
#pragma once

#include <cstdint>

namespace tools::policy {

// The byte values are compared by callers.
enum class PolicyDecision : std::uint8_t {
    Allow = 0,
    Deny = 1,
    Ask = 2,
    // Ask, with the call marked dangerous; produced by evaluation, never by a rule.
    AskDangerous = 3,
};

}  // namespace tools::policy
