#include "tools/policy/rule.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/log.h"
#include "tools/policy/glob.h"
#include "tools/policy/path.h"

namespace tools::policy {

CompiledRule CompiledRule::from_rule(const PolicyRule& rule) {
    switch (rule.kind) {
        case RuleKind::Path:
            return CompiledRule(PathGlob{rule.pattern}, rule);
        case RuleKind::Any:
            return CompiledRule(AnyCall{}, rule);
        case RuleKind::Command:
            break;
    }
    // "$" means the end of the text, as the patterns assume. Commands come from the
    // model: the limit bounds what a text built to backtrack can cost one rule (a
    // fraction of a second); ordinary scripts need a few hundred steps at most.
    auto regex =
        platform::Regex::compile(rule.pattern, {.dollar_endonly = true, .match_limit = 100'000});
    if (!regex) {
        platform::log_event(platform::LogLevel::warn, "tools::policy",
                            fmt::format("policy rule regex failed to compile: {}", regex.error()),
                            {{"pattern", rule.pattern}});
        return CompiledRule(Uncompiled{}, rule);
    }
    return CompiledRule(std::move(*regex), rule);
}

bool CompiledRule::matches(std::string_view subject, const std::optional<std::string>& file_path,
                           const std::optional<std::string>& command,
                           const std::optional<std::string>& workspace) const {
    if (std::ranges::find(subjects_, subject) == subjects_.end()) return false;
    if (const auto* glob = std::get_if<PathGlob>(&matcher_)) {
        return path_matches(glob->pattern, file_path, workspace);
    }
    if (const auto* regex = std::get_if<platform::Regex>(&matcher_)) {
        return command && command_matches(*regex, *command);
    }
    if (std::holds_alternative<Uncompiled>(matcher_)) {
        return command && decision_ == PolicyDecision::Deny;
    }
    return true;
}

bool CompiledRule::covers_search(std::string_view subject, std::string_view search_path) const {
    const auto* glob = std::get_if<PathGlob>(&matcher_);
    if (glob == nullptr || std::ranges::find(subjects_, subject) == subjects_.end()) return false;
    const std::string expanded = path::expand_tilde(glob->pattern);
    if (expanded.find("${workspace}") != std::string::npos) return false;
    if (glob_matches(expanded, search_path) || glob_matches(expanded + "/**", search_path))
        return true;
    // Each leading run of the pattern's segments ("/" for the root) names directories
    // that hold what the whole pattern names.
    for (std::size_t slash = expanded.find('/'); slash != std::string::npos;
         slash = expanded.find('/', slash + 1)) {
        if (glob_matches(expanded.substr(0, std::max<std::size_t>(slash, 1)), search_path))
            return true;
    }
    return false;
}

bool CompiledRule::command_matches(const platform::Regex& regex, std::string_view command) const {
    switch (regex.search_outcome(command)) {
        case platform::RegexSearch::match:
            return true;
        case platform::RegexSearch::no_match:
            return false;
        case platform::RegexSearch::gave_up:
            break;
    }
    // A command built to exhaust the engine must not slip past a deny rule.
    return decision_ == PolicyDecision::Deny;
}

bool CompiledRule::path_matches(std::string_view pattern,
                                const std::optional<std::string>& file_path,
                                const std::optional<std::string>& workspace) const {
    if (!file_path) return false;
    std::string expanded = path::expand_tilde(pattern);
    // An empty workspace names no directory; put in, it would make "${workspace}/**"
    // cover the whole file system.
    if (workspace && !workspace->empty()) {
        expanded = path::expand_workspace(expanded, *workspace);
    } else if (expanded.find("${workspace}") != std::string::npos) {
        return false;
    }
    return glob_matches(expanded, *file_path);
}

}  // namespace tools::policy
