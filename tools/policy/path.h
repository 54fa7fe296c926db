// Expansion of the placeholders of the policy's path patterns. Inserted paths are
// glob-escaped, so a directory named "*" stands only for itself.
#pragma once

#include <string>
#include <string_view>

namespace tools::policy::path {

// A leading "~" replaced by the home directory (HOME, else USERPROFILE) at the place
// it leads to on disk (links followed, as for the file paths the rules look at); the
// pattern unchanged when neither is set.
std::string expand_tilde(std::string_view pattern);

// Every "${workspace}" replaced by `workspace`, as given (the caller resolves it).
std::string expand_workspace(std::string_view pattern, std::string_view workspace);

}  // namespace tools::policy::path
