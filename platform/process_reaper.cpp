#include "platform/process_reaper.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {
namespace {

struct Adopted {
    pid_t pid = 0;
    UniqueFd pidfd;
    std::optional<ProcessReaper::Clock::time_point> kill_group_at;
};

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The reaper once its thread runs; read at the end of the process, which must not
// start it.
std::atomic<ProcessReaper*> started_reaper = nullptr;

void wake(int eventfd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(eventfd, &one, sizeof one);
}

}  // namespace

struct ProcessReaper::State {
    std::mutex mutex;
    std::vector<Adopted> adopted;  // guarded by mutex
    bool ending = false;           // guarded by mutex: groups are killed at once
    UniqueFd wakeup{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    // Kills the groups that are due and reaps the children that ended; fills `fds`
    // with what to watch next and returns the poll timeout in milliseconds.
    int step(std::vector<pollfd>& fds) {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        for (auto& child : adopted) {
            if (child.kill_group_at && (ending || *child.kill_group_at <= now)) {
                ::killpg(child.pid, SIGKILL);
                child.kill_group_at.reset();
            }
            if (child.kill_group_at) next = next ? std::min(*next, *child.kill_group_at)
                                                 : *child.kill_group_at;
        }
        std::erase_if(adopted, [](const Adopted& child) {
            if (child.kill_group_at) return false;
            int status = 0;
            const pid_t reaped = ::waitpid(child.pid, &status, WNOHANG);
            return reaped == child.pid || (reaped < 0 && errno == ECHILD);
        });
        fds.assign(1, pollfd{wakeup.get(), POLLIN, 0});
        for (const auto& child : adopted) {
            // A child whose group kill is pending is a zombie: its descriptor is
            // always readable, so it is watched only afterwards.
            if (!child.kill_group_at) fds.push_back(pollfd{child.pidfd.get(), POLLIN, 0});
        }
        if (!next) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }

    [[noreturn]] void run() {
        std::vector<pollfd> fds;
        while (true) {
            const int timeout = step(fds);
            if (::poll(fds.data(), fds.size(), timeout) > 0 && fds[0].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(wakeup.get(), &count, sizeof count);
            }
        }
    }
};

std::expected<ProcessReaper*, int> ProcessReaper::instance() {
    static const std::expected<ProcessReaper*, int> reaper =
        []() -> std::expected<ProcessReaper*, int> {
        auto* state = new State;  // lives as long as the process: the thread uses it
        if (!state->wakeup.valid()) return std::unexpected(errno);
        try {
            std::thread([state] { state->run(); }).detach();
        } catch (const std::system_error& error) {
            return std::unexpected(error.code().value());
        }
        auto* reaper = new ProcessReaper(state);
        started_reaper = reaper;
        return reaper;
    }();
    return reaper;
}

void ProcessReaper::adopt(pid_t pid, UniqueFd pidfd,
                          std::optional<Clock::time_point> kill_group_at) noexcept {
    try {
        std::lock_guard lock(state_->mutex);
        state_->adopted.push_back(Adopted{pid, std::move(pidfd), kill_group_at});
    } catch (...) {
        if (kill_group_at) ::killpg(pid, SIGKILL);
        ::kill(pid, SIGKILL);
        reap(pid);
        return;
    }
    wake(state_->wakeup.get());
}

void ProcessReaper::kill_pending_groups() noexcept {
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
        for (auto& child : state_->adopted) {
            if (!child.kill_group_at) continue;
            ::killpg(child.pid, SIGKILL);
            child.kill_group_at.reset();
        }
    }
    wake(state_->wakeup.get());
}

void kill_pending_process_groups() noexcept {
    if (ProcessReaper* reaper = started_reaper) reaper->kill_pending_groups();
}

}  // namespace platform
