#include "tools/policy/path.h"

#include "platform/path_walk.h"
#include "platform/unicode.h"
#include "tools/path_util.h"
#include "tools/policy/glob.h"

namespace tools::policy::path {
namespace {

// The home directory at the place it leads to on disk, in the form file paths are
// compared in; an empty one stays empty.
std::string resolved_home(const std::string& home) {
    if (home.empty()) return home;
    return platform::decode_utf8_lossy(platform::walk_path(home, ""));
}

}  // namespace

std::string expand_tilde(std::string_view pattern) {
    if (!pattern.starts_with('~')) return std::string(pattern);
    const auto home = tools::path::home_directory();
    if (!home) return std::string(pattern);
    return glob_escape(resolved_home(*home)) + std::string(pattern.substr(1));
}

std::string expand_workspace(std::string_view pattern, std::string_view workspace) {
    constexpr std::string_view placeholder = "${workspace}";
    const std::string escaped = glob_escape(workspace);
    std::string expanded;
    std::size_t start = 0;
    for (auto found = pattern.find(placeholder); found != std::string_view::npos;
         found = pattern.find(placeholder, start)) {
        expanded.append(pattern.substr(start, found - start)).append(escaped);
        start = found + placeholder.size();
    }
    expanded.append(pattern.substr(start));
    return expanded;
}

}  // namespace tools::policy::path
