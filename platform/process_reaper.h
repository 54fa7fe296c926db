// The one thread that reaps children no run waits for any more, and that sends a
// stopped run's process group its final SIGKILL.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>

#include "platform/unique_fd.h"

namespace platform {

class ProcessReaper {
public:
    using Clock = std::chrono::steady_clock;

    // The process-wide reaper; its thread starts on the first call, which fails
    // with the system's error number when the thread cannot be started. Later
    // calls only return it, so a destructor may call this once a run has started.
    [[nodiscard]] static std::expected<ProcessReaper*, int> instance();

    // Takes over the child `pid` (`pidfd` refers to it; it may already be a
    // zombie). With `kill_group_at`, the process group whose id is `pid` gets
    // SIGKILL at that instant before the child is reaped: the unreaped child keeps
    // its id from being reused by another group meanwhile. Never throws: when the
    // hand-over cannot be stored, the group (if asked) and the child are killed and
    // the child is reaped on the calling thread.
    void adopt(pid_t pid, UniqueFd pidfd, std::optional<Clock::time_point> kill_group_at) noexcept;

    // Sends every pending group its SIGKILL now, and every later adopted group at
    // once: for the end of the process, which would not wait for the delay.
    void kill_pending_groups() noexcept;

    ProcessReaper(const ProcessReaper&) = delete;
    ProcessReaper& operator=(const ProcessReaper&) = delete;

private:
    struct State;
    explicit ProcessReaper(State* state) : state_(state) {}
    State* state_;  // shared with the thread; never freed
};

// At the end of the process: the process groups of stopped runs that still wait for
// their final SIGKILL get it now. Does nothing when no run has started the reaper.
void kill_pending_process_groups() noexcept;

}  // namespace platform
