// Decides whether a tool call runs, is refused or waits for the user: built-in
// rules first, then what the user allowed earlier in the same session. Evaluation
// never fails; when nothing matches the answer is to ask. One engine serves every
// request of the server and may be called from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/framework/tool_call.h"
#include "tools/policy/decision.h"
#include "tools/policy/rule.h"

namespace tools::policy {

// An allow (or other decision) the user gave for the rest of a session.
struct SessionGrant {
    std::string subject;
    // "*" for any call of the subject, else a glob over the call's file path or the
    // exact command text.
    std::string pattern;
    PolicyDecision decision;

    // Subject equal; then "*" matches anything, a file path is matched against the
    // pattern as a glob (case-sensitive), else the command must equal the pattern.
    bool matches(std::string_view subject, const std::optional<std::string>& file_path,
                 const std::optional<std::string>& command) const;
};

// The result of one evaluation.
struct PolicyEvaluation {
    std::optional<std::string> reason;
    // Arguments to run the call with instead; never filled by the engine.
    std::optional<nlohmann::json> replacement_input;
    // `policy_deny` for every answer but `Allow`, except answers from a session grant.
    std::optional<ToolBlockSource> block_source;
    PolicyDecision decision = PolicyDecision::Ask;
};

using SessionId = std::optional<std::string>;

// One per server, shared by every request. Thread-safe: the rules are immutable, and
// the session grants and the auto-approve ("YOLO") sessions each have their own
// reader-writer lock, never held together. Calls without a session id share the
// absent id's grants and flag. Nothing is persisted.
class PolicyEngine {
public:
    // No grants, no auto-approve session. The built-in rules are compiled on the first
    // evaluation in the process and shared by every engine.
    PolicyEngine();

    // Missing workspace for "write"/"edit" (outside auto-approve) asks before any
    // rule; then deny rules (a matched command of a process call asks as dangerous),
    // then the session's grants, then the allow and ask rules, then "ask". A "grep"
    // whose search can reach a file that a read rule asks for asks with that rule.
    PolicyEvaluation evaluate_for_session(std::string_view tool_name,
                                          const nlohmann::json& arguments,
                                          const SessionId& session_id,
                                          const std::optional<std::string>& workspace,
                                          const std::filesystem::path& working_directory) const;

    // Appends the grant unless one with the same subject and pattern exists (whose
    // decision is then kept).
    void grant_session(const SessionId& session_id, std::string subject, std::string pattern,
                       PolicyDecision decision);
    void clear_session_grants(const SessionId& session_id);
    void set_yolo_mode(const SessionId& session_id, bool enabled);
    bool is_yolo_mode(const SessionId& session_id) const;
    // Clears the grants, then the auto-approve flag.
    void clear_session_state(const SessionId& session_id);

    // The subject and pattern a session grant made from this call carries: "*" for
    // process and Python calls; the escaped file path for "read", "write" and "edit",
    // so the grant covers that file alone; the escaped search path for "grep"; else
    // "*".
    std::string session_grant_subject(std::string_view tool_name,
                                      const nlohmann::json& arguments) const;
    std::string session_grant_pattern(std::string_view tool_name, const nlohmann::json& arguments,
                                      const std::filesystem::path& working_directory) const;

private:
    struct CallFacts;
    std::optional<PolicyEvaluation> first_deny(const CallFacts& call) const;
    std::optional<PolicyEvaluation> first_grant(const CallFacts& call) const;
    PolicyEvaluation first_allow_or_ask(const CallFacts& call) const;


    mutable std::shared_mutex grants_mutex_;
    std::map<SessionId, std::vector<SessionGrant>> grants_;  // guarded by grants_mutex_

    mutable std::shared_mutex yolo_mutex_;
    std::set<SessionId> yolo_sessions_;  // guarded by yolo_mutex_
};

}  // namespace tools::policy
