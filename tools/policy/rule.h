// One permission rule and its compiled form, ready to be matched against a call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/regex.h"
#include "tools/policy/decision.h"

namespace tools::policy {

enum class RuleKind {
    Path,     // the condition is a glob over the call's file path
    Command,  // the condition is a regular expression searched in the call's command
    Any,      // no condition: the subject alone decides
};

// One row of the built-in table; all texts are the program's own.
struct PolicyRule {
    RuleKind kind;
    std::string_view pattern;  // empty for `Any`
    std::vector<std::string_view> subjects;
    std::string_view description;
    PolicyDecision decision;
};

// A rule ready for matching. Immutable; matching reads only the rule and the
// environment, so any number of threads may match at once.
class CompiledRule {
public:
    // A `Command` pattern that does not compile is logged as a warning and kept as a
    // rule that cannot be evaluated: a `Deny` rule then matches every command of its
    // subjects (a broken deny rule must not weaken the policy), any other never.
    static CompiledRule from_rule(const PolicyRule& rule);

    // False for a rule whose pattern did not compile.
    bool can_evaluate() const { return !std::holds_alternative<Uncompiled>(matcher_); }

    // The subject must be one of the rule's subjects. A `Command` rule needs a
    // command in which its expression is found (for a `Deny` rule, a search that
    // gives up at the engine's limit, or a pattern that did not compile, counts as
    // found); a `Path` rule needs a file
    // path that its pattern, with "~" and "${workspace}" expanded now, matches whole
    // (case matters). A pattern that holds "${workspace}" never matches without a
    // workspace or with an empty one.
    bool matches(std::string_view subject, const std::optional<std::string>& file_path,
                 const std::optional<std::string>& command,
                 const std::optional<std::string>& workspace) const;

    // Whether a search of `search_path` can read a file that this `Path` rule guards
    // for `subject`: the search path is such a file, lies below one, or is a directory
    // above the places the pattern names. Any other kind of rule covers no search.
    bool covers_search(std::string_view subject, std::string_view search_path) const;

    std::string_view description() const { return description_; }
    PolicyDecision decision() const { return decision_; }

private:
    struct PathGlob {
        std::string_view pattern;
    };
    struct AnyCall {};
    struct Uncompiled {};
    using Matcher = std::variant<PathGlob, platform::Regex, AnyCall, Uncompiled>;

    CompiledRule(Matcher matcher, const PolicyRule& rule)
        : matcher_(std::move(matcher)),
          subjects_(rule.subjects),
          description_(rule.description),
          decision_(rule.decision) {}

    bool command_matches(const platform::Regex& regex, std::string_view command) const;
    bool path_matches(std::string_view pattern, const std::optional<std::string>& file_path,
                      const std::optional<std::string>& workspace) const;

    Matcher matcher_;
    std::vector<std::string_view> subjects_;
    std::string_view description_;
    PolicyDecision decision_;
};

}  // namespace tools::policy
