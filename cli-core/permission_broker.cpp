/*
 * Runs the consent handshake. request_permission registers a Pending entry under a fresh "perm-"
 * id, emits the event line, and blocks in wait_for_answer. The wait ends when resolve delivers an
 * answer, the time budget runs out, the token is cancelled, or the entry is removed. resolve takes
 * the entry out of the map before waking the waiter. set_hold only flips the hold flag and bumps
 * its version, so the waiter can pause or resume its timer. Each Pending has its own mutex and
 * condition variable, so no wait holds the map lock, and every path except a received answer
 * returns the default, denied outcome.
 */
#include "cli-core/permission_broker.h"

#include <fmt/format.h>

#include <condition_variable>

#include "cli-core/protocol.h"
#include "platform/log.h"
#include "platform/record_form.h"
#include "platform/uuid.h"
#include "tools/policy/subject.h"

namespace cli_core {

platform::ReadResult<PermissionResponseData> read_json(
    const platform::Json& value, std::type_identity<PermissionResponseData>) {
    // A read fails when request_id or decision is missing; an absent scope stays nullopt.
    static constexpr platform::RecordForm form{
        "struct PermissionResponseData",
        platform::required_field("request_id", &PermissionResponseData::request_id),
        platform::required_field("decision", &PermissionResponseData::decision),
        platform::optional_field("scope", &PermissionResponseData::scope)};
    return form.read(value);
}

namespace {

constexpr std::string_view kLogTarget = "cli_core::permission";
constexpr std::string_view kDefaultReason = "Tool execution requires confirmation";

void log(platform::LogLevel level, std::string_view message,
         std::initializer_list<platform::LogField> fields = {}) {
    platform::log_event(level, kLogTarget, message, fields);
}

}  // namespace

namespace permission {

bool parse_decision(std::string_view decision) {
    if (decision == "allow") return true;
    if (decision != "deny") {
        log(platform::LogLevel::warn, "unknown permission decision, defaulting to deny",
            {{"decision", decision}});
    }
    return false;
}

}  // namespace permission

// One consent request while it waits. The entry's removal from the map plays the part
// of dropping its senders: `removed` tells the waiting call that neither an answer nor
// a hold update can come any more.
struct PermissionBroker::Pending {
    std::mutex mutex;
    std::condition_variable changed;               // answer, hold, removal or waiter gone
    std::optional<PermissionResponseData> answer;  // guarded by mutex
    bool held = false;                             // guarded by mutex
    std::uint64_t hold_version = 0;                // one more per hold update; guarded
    // Set by resolve, and by insert_pending when a newer entry takes the same id.
    bool removed = false;                          // guarded by mutex
    // Set by the waiter on every exit, so resolve stops storing answers and set_hold reports
    // false.
    bool waiter_gone = false;                      // guarded by mutex
};

PermissionBroker::PermissionBroker(OutputChannel output,
                                   std::chrono::steady_clock::duration timeout)
    : output_(std::move(output)), timeout_(timeout) {}

PermissionOutcome PermissionBroker::request_permission(const PermissionRequest& request,
                                                       const platform::CancellationToken& cancel) {
    const std::string id = "perm-" + platform::new_uuid_v4();
    // The entry is registered before the event goes out, so an answer that arrives right after the
    // event finds it.
    const std::shared_ptr<Pending> pending = insert_pending(id);
    const std::string subject =
        tools::policy::permission_prompt_subject(request.tool_name, request.params);
    // The count is taken before sending, so the first request for a session and subject reports 1
    // and the second reports 2; a request whose event fails to emit still counts.
    const std::uint64_t count = count_request(request.session_id, subject);

    // Every key is always present; optional ones start as null and are filled in below only when
    // set.
    nlohmann::json data = {
        {"allow_session_scope", request.allow_session_scope},
        {"countdown_seconds", nullptr},
        {"dangerous", request.dangerous},
        {"grant_pattern", nullptr},
        {"grant_subject", nullptr},
        {"params", request.params},
        {"reason", request.reason.value_or(std::string(kDefaultReason))},
        {"request_count_for_session", count},
        {"request_id", id},
        {"session_id", nullptr},
        {"tool", request.tool_name},
    };
    if (request.countdown_seconds) data["countdown_seconds"] = *request.countdown_seconds;
    if (request.allow_session_scope) data["grant_subject"] = subject;
    if (request.session_id) data["session_id"] = *request.session_id;

    // With the channel closed nobody can answer, so the entry is dropped and the default outcome
    // denies.
    if (!output_.send(event_line(id, "permission_request", data))) {
        log(platform::LogLevel::warn, "failed to emit permission_request event: channel closed");
        remove_pending(id, pending);
        return {};
    }
    log(platform::LogLevel::debug, "permission_request emitted, waiting for response",
        {{"request_id", id}, {"tool", request.tool_name}});
    return wait_for_answer(id, pending, cancel);
}

PermissionOutcome PermissionBroker::wait_for_answer(const std::string& id,
                                                    const std::shared_ptr<Pending>& pending,
                                                    const platform::CancellationToken& cancel) {
    using Clock = std::chrono::steady_clock;
    // The time budget left, reduced only by time spent in the timed wait, not on hold.
    Clock::duration remaining = timeout_;
    // Cleared once the entry is removed while on hold, so a stale hold flag can no longer suspend
    // the wait.
    bool hold_watching = true;
    std::uint64_t seen_version = 0;
    std::unique_lock lock(pending->mutex);
    // Each exit marks the waiter gone under the lock before releasing it. `remove` is false where
    // the entry has already left the map or belongs to a newer request.
    const auto finish = [&](bool remove) {
        pending->waiter_gone = true;
        lock.unlock();
        if (remove) remove_pending(id, pending);
        return PermissionOutcome{};
    };
    // Removing the entry on timeout makes a late permission.respond find nothing and return false.
    const auto timed_out = [&] {
        log(platform::LogLevel::warn,
            fmt::format("permission request timed out after {}s \u2014 denying",
                        std::chrono::duration_cast<std::chrono::seconds>(timeout_).count()),
            {{"request_id", id}});
        return finish(true);
    };
    while (true) {
        if (hold_watching && pending->held) {
            // On hold: no time limit; wait only for the next update of the flag.
            if (!platform::wait_cancellable(pending->changed, lock, &cancel, std::nullopt, [&] {
                    return pending->hold_version != seen_version || pending->removed;
                })) {
                // A false return ends the request as denied and removes it.
                return finish(true);
            }
            // Recording the version keeps this same update from waking a later wait again.
            seen_version = pending->hold_version;
            // Once removed, the hold no longer counts; the loop falls through to the timed wait,
            // whose predicate sees `removed` at once.
            if (pending->removed) hold_watching = false;
            continue;
        }
        // A zero timeout denies without waiting at all.
        if (remaining <= Clock::duration::zero()) return timed_out();
        const Clock::time_point start = Clock::now();
        const bool woke = platform::wait_cancellable(
            pending->changed, lock, &cancel, platform::deadline_after(remaining), [&] {
                return pending->answer || pending->removed ||
                       (hold_watching && pending->hold_version != seen_version);
            });
        // Cancellation is checked first, so it wins even when an answer arrived in the same
        // wake-up.
        if (cancel.is_cancelled()) return finish(true);
        if (pending->answer) {
            PermissionResponseData answer = std::move(*pending->answer);
            const std::string scope = answer.scope.value_or("none");
            log(platform::LogLevel::debug, "permission response received",
                {{"request_id", id}, {"decision", answer.decision}, {"scope", scope}});
            // resolve has already taken the entry out of the map, so there is nothing to remove.
            finish(false);
            return {permission::parse_decision(answer.decision), std::move(answer.scope)};
        }
        // Removal without an answer while the waiter is present can only come from insert_pending
        // handing this id to a newer request. That entry stays in the map.
        if (pending->removed) {
            log(platform::LogLevel::warn, "permission channel closed unexpectedly",
                {{"request_id", id}});
            return finish(false);
        }
        // A false return with neither an answer nor a removal means the deadline passed.
        if (!woke) return timed_out();
        // Woken by a hold update: the elapsed time is charged, for example 60s minus 20s leaves
        // 40s. The loop then lets the hold branch take over if the flag is now set.
        remaining = std::max(remaining - (Clock::now() - start), Clock::duration::zero());
        seen_version = pending->hold_version;
    }
}

bool PermissionBroker::resolve(PermissionResponseData data) {
    std::shared_ptr<Pending> pending;
    {
        std::unique_lock lock(pending_mutex_);
        // Taking the entry out first means a second respond for the same id finds nothing and
        // returns false.
        if (const auto found = pending_.find(data.request_id); found != pending_.end()) {
            pending = std::move(found->second);
            pending_.erase(found);
        }
    }
    if (!pending) {
        log(platform::LogLevel::warn, "no pending permission request found (may have timed out)",
            {{"request_id", data.request_id}});
        return false;
    }
    {
        std::lock_guard lock(pending->mutex);
        // A late answer after the waiter left is dropped, but resolve still returns true.
        if (!pending->waiter_gone) pending->answer = std::move(data);
        pending->removed = true;
    }
    pending->changed.notify_all();
    return true;
}

bool PermissionBroker::set_hold(const std::string& request_id, bool held) {
    // A shared lock is enough because the map is only read; the entry's own mutex guards the flag.
    std::shared_lock lock(pending_mutex_);
    const auto found = pending_.find(request_id);
    if (found == pending_.end()) {
        log(platform::LogLevel::warn, "no pending permission request found for hold update",
            {{"request_id", request_id}, {"held", held ? "true" : "false"}});
        return false;
    }
    Pending& pending = *found->second;
    bool delivered = false;
    {
        std::lock_guard guard(pending.mutex);
        pending.held = held;
        // The version rises on every call, even with an unchanged flag, so each update wakes the
        // waiter.
        ++pending.hold_version;
        delivered = !pending.waiter_gone;
    }
    pending.changed.notify_all();
    return delivered;
}

std::shared_ptr<PermissionBroker::Pending> PermissionBroker::insert_pending(const std::string& id) {
    auto pending = std::make_shared<Pending>();
    std::shared_ptr<Pending> replaced;
    {
        std::unique_lock lock(pending_mutex_);
        std::shared_ptr<Pending>& slot = pending_[id];
        // An older entry under the same id is displaced and marked removed, so its waiter ends
        // denied instead of waiting for an answer that would now reach the new entry.
        replaced = std::exchange(slot, pending);
    }
    if (replaced) {
        {
            std::lock_guard lock(replaced->mutex);
            replaced->removed = true;
        }
        replaced->changed.notify_all();
    }
    return pending;
}

void PermissionBroker::remove_pending(const std::string& id,
                                      const std::shared_ptr<Pending>& pending) {
    std::unique_lock lock(pending_mutex_);
    // Comparing the stored pointer means a waiter whose id now belongs to a newer entry leaves
    // that entry in place.
    if (const auto found = pending_.find(id); found != pending_.end() && found->second == pending)
        pending_.erase(found);
}

std::uint64_t PermissionBroker::count_request(const std::optional<std::string>& session_id,
                                              const std::string& subject) {
    std::lock_guard lock(counts_mutex_);
    // A new key starts at zero, so the first request returns 1; a request with no session id is
    // counted under its own key.
    return ++counts_[{session_id, subject}];
}

}  // namespace cli_core
