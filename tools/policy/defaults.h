// The built-in permission rules.
#pragma once

#include <vector>

#include "tools/policy/rule.h"

namespace tools::policy::defaults {

// The 39 built-in rules in the order they are tried. Deny rules for files name only
// "write" and "edit"; every process subject ends in an ask, reads in an allow.
std::vector<PolicyRule> builtin_rules();

}  // namespace tools::policy::defaults
