// The consent requests of host-requested tool calls: each one gets an id, is announced
// to the host as a "permission_request" event and waits until the host answers
// ("permission.respond"), the timeout passes (time on hold not counted) or the caller
// is cancelled. Whatever goes wrong completes as denied.
//
// Thread safety: every member may be called from any thread at the same time. The
// pending map and the request counts each have their own lock, never held together
// and never while waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>  // values held by the records
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cli-core/output_channel.h"
#include "platform/cancellation_token.h"
#include "platform/record_reader.h"

namespace cli_core {

// The params of "permission.respond".
struct PermissionResponseData {
    std::string request_id;
    std::string decision;
    std::optional<std::string> scope;
};

platform::ReadResult<PermissionResponseData> read_json(
    const platform::Json& value, std::type_identity<PermissionResponseData>);

namespace permission {

// Exactly "allow" allows; every other text denies, and one other than exactly "deny"
// logs the warning "unknown permission decision, defaulting to deny".
bool parse_decision(std::string_view decision);

}  // namespace permission

// One consent request as the tool call asks it.
struct PermissionRequest {
    std::string tool_name;
    nlohmann::json params;
    std::optional<std::string> reason;  // none: "Tool execution requires confirmation"
    std::optional<std::string> session_id;
    bool dangerous = false;
    std::optional<std::uint32_t> countdown_seconds;
    bool allow_session_scope = false;
};

// How a consent request ended; `scope` only from an answer.
struct PermissionOutcome {
    bool approved = false;
    std::optional<std::string> scope;
};

class PermissionBroker {
public:
    static constexpr std::chrono::seconds kDefaultTimeout{60};

    explicit PermissionBroker(OutputChannel output,
                              std::chrono::steady_clock::duration timeout = kDefaultTimeout);

    // Sends the "permission_request" event and waits for the answer. Denied on
    // timeout, on a closed output channel and when `cancel` fires.
    PermissionOutcome request_permission(const PermissionRequest& request,
                                         const platform::CancellationToken& cancel);

    // Hands `data` to the waiting request of its id and forgets the request; false
    // (with a warning) when no request of that id is pending.
    bool resolve(PermissionResponseData data);

    // Pauses (true) or resumes (false) the timeout of a pending request; true when a
    // waiting call received the flag. The request stays pending.
    bool set_hold(const std::string& request_id, bool held);

private:
    struct Pending;

    std::shared_ptr<Pending> insert_pending(const std::string& id);
    // Removes the entry of `id` when it is still `pending`.
    void remove_pending(const std::string& id, const std::shared_ptr<Pending>& pending);
    std::uint64_t count_request(const std::optional<std::string>& session_id,
                                const std::string& subject);
    PermissionOutcome wait_for_answer(const std::string& id,
                                      const std::shared_ptr<Pending>& pending,
                                      const platform::CancellationToken& cancel);

    OutputChannel output_;
    std::chrono::steady_clock::duration timeout_;

    std::shared_mutex pending_mutex_;
    std::unordered_map<std::string, std::shared_ptr<Pending>> pending_;  // guarded by pending_mutex_

    std::mutex counts_mutex_;
    // Requests per (session id, prompt subject); guarded by counts_mutex_.
    std::map<std::pair<std::optional<std::string>, std::string>, std::uint64_t> counts_;
};

}  // namespace cli_core
