// The method table of the protocol: which component answers which request.
//
// One slot per method family, in the order in which prefixes are tried, plus the
// permission methods and the two agent routes. The program's entry fills the slots
// explicitly (no registration by static initialisers) for both the stdio server and
// one-shot runs; a slot left empty answers like an unknown method. The table is filled
// before any request runs and only read afterwards, so requests share it without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

#include "cli-core/handler/profile.h"
#include "cli-core/output_channel.h"
#include "cli-core/protocol.h"
#include "cli-core/security_context.h"
#include "cli-core/tool_rpc_broker.h"
#include "platform/cancellation_token.h"

namespace cli_core::handler {

// Families routed by name prefix, in the order the prefixes are tried.
enum class MethodFamily : std::size_t {
    Backup,         // "backup."
    Config,         // "config."
    Hooks,          // "hooks."
    Images,         // "images."
    Ocr,            // "ocr."
    PythonRuntime,  // "python-runtime."
    Session,        // "session."
    Skills,         // "skills."
    Temporal,       // "temporal."
    Tool,           // "tool."
    Weixin,         // "weixin."
};
inline constexpr std::size_t kMethodFamilyCount = 11;

// What a plain request's handler receives besides the request itself.
struct HandlerContext {
    RuntimeProfile profile = RuntimeProfile::Local;
    std::optional<platform::CancellationToken> cancel;  // only for cancellable methods
    std::optional<SecurityContext> security;            // absent in one-shot runs
};

// Answers every method of its family, including the family's unknown names.
using FamilyHandler = std::function<Response(Request, HandlerContext)>;

// What an agent request's handler receives: it sends its own lines into `output`.
struct AgentContext {
    OutputChannel output;
    platform::CancellationToken cancel;
    ToolRpcBroker broker;
    RuntimeProfile profile = RuntimeProfile::Local;
};

// Runs one agent request to its end, sending every line it produces.
using AgentHandler = std::function<void(Request, AgentContext)>;

class MethodTable {
public:
    void set_family(MethodFamily family, FamilyHandler handler);
    // The five exact permission.* methods; they need a `SecurityContext`.
    void set_permission(FamilyHandler handler) { permission_ = std::move(handler); }
    // "agent.chat" and "agent.start" (the handler tells them apart by the method).
    void set_agent_chat(AgentHandler handler) { agent_chat_ = std::move(handler); }
    void set_agent_compact(AgentHandler handler) { agent_compact_ = std::move(handler); }

    const FamilyHandler& family(MethodFamily family) const;
    const FamilyHandler& permission() const { return permission_; }
    const AgentHandler& agent_chat() const { return agent_chat_; }
    const AgentHandler& agent_compact() const { return agent_compact_; }

private:
    std::array<FamilyHandler, kMethodFamilyCount> families_;
    FamilyHandler permission_;
    AgentHandler agent_chat_;
    AgentHandler agent_compact_;
};

}  // namespace cli_core::handler
