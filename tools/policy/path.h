// Expansion of the placeholders of the policy's path patterns. Inserted paths are
// glob-escaped, so a directory named "*" stands only for itself.
#pragma once

#include <string>
#include <string_view>

namespace tools::policy::path {

// A leading "~" replaced by the home directory (HOME, else USERPROFILE); the
// pattern unchanged when neither is set.
std::string expand_tilde(std::string_view pattern);

// Every "${workspace}" replaced by `workspace`, as given (not made canonical).
std::string expand_workspace(std::string_view pattern, std::string_view workspace);

}  // namespace tools::policy::path
