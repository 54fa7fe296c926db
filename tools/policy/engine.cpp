/*
 * Decides a tool call in three passes over one CallFacts record built per call: the built-in deny
 * rules, then the session's grants, then the built-in allow and ask rules, and finally ask. The
 * subject, file path, search path and command are extracted once, and the workspace only when
 * there is a file path, so every rule sees the same values. Grants and auto-approve flags live in
 * two maps, each under its own shared_mutex; an evaluation takes the flag lock and releases it
 * before it takes the grant lock. session_grant_subject and session_grant_pattern derive, from a
 * call, the subject and pattern that grant_session stores and first_grant later matches.
 */
#include "tools/policy/engine.h"

#include <fmt/format.h>

#include <mutex>

#include "platform/log.h"
#include "tools/policy/call_facts.h"
#include "tools/policy/defaults.h"
#include "tools/policy/glob.h"
#include "tools/policy/subject.h"

namespace tools::policy {
namespace {

constexpr std::string_view missing_workspace_reason =
    "No workspace specified — write operations require confirmation";
constexpr std::string_view no_rule_reason = "No matching rule — defaulting to ask";
constexpr std::string_view kReadSubject = "read";

// The built-in rules, compiled on the first evaluation in the process (start-up pays
// nothing) and shared read-only by every engine.
const std::vector<CompiledRule>& builtin_compiled_rules() {
    // A function-local static is initialised once even under concurrent first calls, so the list
    // is compiled a single time and afterwards only read.
    static const std::vector<CompiledRule> rules = [] {
        std::vector<CompiledRule> compiled;
        for (const auto& rule : defaults::builtin_rules()) {
            // The compiled list keeps the order builtin_rules returns, and each pass below answers
            // with the first rule that matches, so that order sets precedence.
            compiled.push_back(CompiledRule::from_rule(rule));
        }
        return compiled;
    }();
    return rules;
}

// Only calls with these subjects turn a matched deny rule into AskDangerous, and only when they
// carry a command.
bool is_process_subject(std::string_view subject) {
    return subject == subject_terminal || subject == subject_direct || subject == subject_python;
}

PolicyEvaluation answer(PolicyDecision decision, std::string reason) {
    PolicyEvaluation evaluation;
    evaluation.decision = decision;
    evaluation.reason = std::move(reason);
    // Ask and AskDangerous answers carry policy_deny too; first_grant builds its answer without
    // this helper, so it carries no block source.
    if (decision != PolicyDecision::Allow) evaluation.block_source = ToolBlockSource::policy_deny;
    return evaluation;
}

void log_auto_approval(const SessionId& session_id, std::string_view subject,
                       std::string_view reason) {
    platform::log_event(platform::LogLevel::info, "tools::policy", "policy:yolo:auto-approve",
                        {{"session_id", session_id ? std::string_view(*session_id) : ""},
                         {"tool", subject},
                         {"reason", reason}});
}

}  // namespace

// Holds a reference to the caller's session id, so a CallFacts must not outlive the
// evaluate_for_session call that builds it.
struct PolicyEngine::CallFacts {
    const SessionId& session_id;
    std::optional<std::string> workspace;
    std::string subject;
    bool yolo;
    std::optional<std::string> file_path;
    std::optional<std::string> command;
    // Where a search runs: what it prints is read from there, so the read rules that
    // ask first apply to it too.
    std::optional<std::string> search_path;

    bool matches(const CompiledRule& rule) const {
        if (search_path && rule.decision() == PolicyDecision::Ask &&
            rule.covers_search(kReadSubject, *search_path)) {
            return true;
        }
        return rule.matches(subject, file_path, command, workspace);
    }

    // What a session grant's pattern is matched against.
    const std::optional<std::string>& granted_path() const {
        // The file path comes first and the search path is the fallback, the same order
        // session_grant_pattern uses when it builds the pattern.
        return file_path ? file_path : search_path;
    }
};

bool SessionGrant::matches(std::string_view call_subject,
                           const std::optional<std::string>& file_path,
                           const std::optional<std::string>& command) const {
    if (subject != call_subject) return false;
    if (pattern == "*") return true;
    if (file_path) return glob_matches(pattern, *file_path);
    // An absent command compares unequal to any string, so a grant other than "*" never matches a
    // call that has neither a file path nor a command; the pattern "git status" matches only that
    // exact text.
    return command == pattern;
}

PolicyEngine::PolicyEngine() = default;

PolicyEvaluation PolicyEngine::evaluate_for_session(
    std::string_view tool_name, const nlohmann::json& arguments, const SessionId& session_id,
    const std::optional<std::string>& workspace,
    const std::filesystem::path& working_directory) const {
    // The braced values follow the member order of CallFacts: session id, workspace, subject,
    // auto-approve flag, file path, command, search path. is_yolo_mode takes and drops its lock
    // here, before any grant lock is taken.
    CallFacts call{session_id,
                   std::nullopt,
                   derive_policy_subject(tool_name, arguments),
                   is_yolo_mode(session_id),
                   std::nullopt,
                   std::nullopt,
                   std::nullopt};
    // This is tested on the tool name, before any rule or grant is consulted, so a matching deny
    // rule is never reached in this case; the answer is Ask, with block source policy_deny.
    if (!workspace && !call.yolo && (tool_name == "write" || tool_name == "edit")) {
        return answer(PolicyDecision::Ask, std::string(missing_workspace_reason));
    }
    call.file_path = extract_file_path(tool_name, arguments, working_directory);
    // Only the path rules read the workspace.
    if (call.file_path) call.workspace = resolve_workspace(workspace, working_directory);
    call.search_path = extract_search_path(tool_name, arguments, working_directory);
    call.command = extract_command(tool_name, arguments);
    // Deny comes before grants, so no grant can lift a deny rule; grants come before the allow and
    // ask rules, so a decision the user gave earlier replaces a later ask.
    if (auto denied = first_deny(call)) return std::move(*denied);
    if (auto granted = first_grant(call)) return std::move(*granted);
    return first_allow_or_ask(call);
}

std::optional<PolicyEvaluation> PolicyEngine::first_deny(const CallFacts& call) const {
    for (const auto& rule : builtin_compiled_rules()) {
        if (rule.decision() != PolicyDecision::Deny || !call.matches(rule)) continue;
        // A terminal call whose command matches a deny rule gets AskDangerous. A write whose file
        // path matches one gets Deny, and so does a process call without a command. Auto-approve
        // plays no part in this pass.
        const bool dangerous = call.command && is_process_subject(call.subject);
        return answer(dangerous ? PolicyDecision::AskDangerous : PolicyDecision::Deny,
                      std::string(rule.description()));
    }
    return std::nullopt;
}

std::optional<PolicyEvaluation> PolicyEngine::first_grant(const CallFacts& call) const {
    // The lock is shared, so concurrent evaluations can read grants together. It is held across
    // the loop because the grant references point into the map.
    std::shared_lock lock(grants_mutex_);
    const auto grants = grants_.find(call.session_id);
    if (grants == grants_.end()) return std::nullopt;
    for (const auto& grant : grants->second) {
        // Grants are tried in insertion order, and the first match wins.
        if (!grant.matches(call.subject, call.granted_path(), call.command)) continue;
        PolicyEvaluation evaluation;
        evaluation.decision = grant.decision;
        evaluation.reason = "Allowed by session grant";
        return evaluation;
    }
    return std::nullopt;
}

PolicyEvaluation PolicyEngine::first_allow_or_ask(const CallFacts& call) const {
    for (const auto& rule : builtin_compiled_rules()) {
        if (rule.decision() == PolicyDecision::Deny || !call.matches(rule)) continue;
        // Auto-approve only turns an ask rule into Allow, and it logs the change; a matched allow
        // rule answers unchanged.
        if (rule.decision() == PolicyDecision::Ask && call.yolo) {
            log_auto_approval(call.session_id, call.subject, rule.description());
            return answer(PolicyDecision::Allow,
                          fmt::format("{} (Auto-approved by YOLO mode)", rule.description()));
        }
        return answer(rule.decision(), std::string(rule.description()));
    }
    if (!call.yolo) return answer(PolicyDecision::Ask, std::string(no_rule_reason));
    log_auto_approval(call.session_id, call.subject, no_rule_reason);
    return answer(PolicyDecision::Allow, "Auto-approved by YOLO mode (no matching rule)");
}

void PolicyEngine::grant_session(const SessionId& session_id, std::string subject,
                                 std::string pattern, PolicyDecision decision) {
    std::unique_lock lock(grants_mutex_);
    // operator[] creates an empty list the first time a session id is seen.
    auto& grants = grants_[session_id];
    for (const auto& grant : grants) {
        if (grant.subject == subject && grant.pattern == pattern) return;
    }
    grants.push_back({std::move(subject), std::move(pattern), decision});
}

void PolicyEngine::clear_session_grants(const SessionId& session_id) {
    std::unique_lock lock(grants_mutex_);
    grants_.erase(session_id);
}

void PolicyEngine::set_yolo_mode(const SessionId& session_id, bool enabled) {
    std::unique_lock lock(yolo_mutex_);
    if (enabled) {
        yolo_sessions_.insert(session_id);
    } else {
        yolo_sessions_.erase(session_id);
    }
}

bool PolicyEngine::is_yolo_mode(const SessionId& session_id) const {
    std::shared_lock lock(yolo_mutex_);
    return yolo_sessions_.contains(session_id);
}

void PolicyEngine::clear_session_state(const SessionId& session_id) {
    // The two locks are taken one after the other, so a concurrent evaluation can see the grants
    // gone while auto-approve is still on.
    clear_session_grants(session_id);
    set_yolo_mode(session_id, false);
}

std::string PolicyEngine::session_grant_subject(std::string_view tool_name,
                                                const nlohmann::json& arguments) const {
    return derive_policy_subject(tool_name, arguments);
}

std::string PolicyEngine::session_grant_pattern(
    std::string_view tool_name, const nlohmann::json& arguments,
    const std::filesystem::path& working_directory) const {
    // This is checked on the tool name. The pattern "*" makes the grant cover every call of that
    // subject, whatever its arguments.
    if (tool_name == "python_execute" || tool_name == "run_process") return "*";
    if (auto file_path = extract_file_path(tool_name, arguments, working_directory)) {
        // The path is escaped so glob characters in it match only themselves: "/tmp/a*b" becomes
        // "/tmp/a\*b", which matches that file and not "/tmp/aXb".
        return glob_escape(*file_path);
    }
    if (auto search_path = extract_search_path(tool_name, arguments, working_directory)) {
        return glob_escape(*search_path);
    }
    // Otherwise the pattern is the exact command text, or "*" when the call has no command, which
    // covers every call of the subject.
    return extract_command(tool_name, arguments).value_or("*");
}

}  // namespace tools::policy
