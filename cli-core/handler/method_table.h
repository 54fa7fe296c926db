// The method table of the protocol: which handler answers which request.
//
// One slot per method family, tried by name prefix in the order of `kFamilyRoutes`,
// plus the permission methods and the two agent routes. `build_method_table` fills the
// slots explicitly (no registration by static initialisers) for both the stdio server
// and one-shot runs; a slot left empty answers like an unknown method. The table is
// filled before any request runs and only read afterwards, so requests share it without
// a lock.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ranges>
#include <string_view>

#include "cli-core/handler/profile.h"
#include "cli-core/output_channel.h"
#include "cli-core/protocol.h"
#include "cli-core/security_context.h"
#include "cli-core/tool_rpc_broker.h"
#include "platform/cancellation_token.h"

namespace cli_core::handler {

enum class MethodFamily : std::size_t {
    Backup,
    Config,
    Hooks,
    Images,
    Ocr,
    PythonRuntime,
    Session,
    Skills,
    Temporal,
    Tool,
    Weixin,
};

// How the dispatcher finds a family: the prefix of its method names, and whether its
// methods need a `SecurityContext`.
struct FamilyRoute {
    std::string_view prefix;
    MethodFamily family;
    bool needs_security;
};

// Every family once, in the order the prefixes are tried; a family's place is its slot.
inline constexpr auto kFamilyRoutes = std::to_array<FamilyRoute>({
    {"backup.", MethodFamily::Backup, true},
    {"config.", MethodFamily::Config, false},
    {"hooks.", MethodFamily::Hooks, false},
    {"images.", MethodFamily::Images, false},
    {"ocr.", MethodFamily::Ocr, false},
    {"python-runtime.", MethodFamily::PythonRuntime, false},
    {"session.", MethodFamily::Session, false},
    {"skills.", MethodFamily::Skills, false},
    {"temporal.", MethodFamily::Temporal, false},
    {"tool.", MethodFamily::Tool, false},
    {"weixin.", MethodFamily::Weixin, false},
});
inline constexpr std::size_t kMethodFamilyCount = kFamilyRoutes.size();
static_assert(std::ranges::all_of(std::views::iota(std::size_t{0}, kMethodFamilyCount),
                                  [](std::size_t slot) {
                                      const MethodFamily family = kFamilyRoutes[slot].family;
                                      return static_cast<std::size_t>(family) == slot;
                                  }),
              "kFamilyRoutes lists the families in the order of MethodFamily");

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
    // Replaces the no-progress limit of the request's summary streams (tests shorten it).
    std::optional<std::uint64_t> summary_no_progress_timeout_ms{};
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

// The table of every component's handlers, which both the stdio server and one-shot
// runs use.
MethodTable build_method_table();

}  // namespace cli_core::handler
