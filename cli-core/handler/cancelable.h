// Racing a handler's operation against its request's cancellation token.
#pragma once

#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "cli-core/protocol.h"

#include "platform/cancellation_token.h"
#include "platform/oneshot.h"

namespace cli_core::handler {

// Runs `operation` and returns its value, or none when `cancel` fires first. With a
// token the operation runs on a thread of its own and, when the token wins, is left to
// finish there unobserved: what it changes stays changed. Without a token it runs on
// the calling thread.
template <class Operation>
auto run_cancelable(const std::optional<platform::CancellationToken>& cancel, Operation operation)
    -> std::optional<decltype(operation())> {
    using Result = decltype(operation());
    if (!cancel) return operation();
    platform::OneShot<Result> done;
    std::thread([done, operation = std::move(operation)]() mutable { done.set(operation()); })
        .detach();
    return done.wait(*cancel);
}

// Answers request `id` with a store operation raced against `cancel`: -3 "request
// cancelled" when the token wins, -3 with the error's message() when the operation
// fails, else the result that `to_result` makes of its value (no argument for void).
template <class Operation, class ToResult>
Response respond_cancelable(std::optional<std::string> id,
                            const std::optional<platform::CancellationToken>& cancel,
                            Operation operation, ToResult to_result) {
    auto outcome = run_cancelable(cancel, std::move(operation));
    if (!outcome) return Response::err(std::move(id), kHandlingFailed, "request cancelled");
    if (!*outcome) return Response::err(std::move(id), kHandlingFailed, outcome->error().message());
    if constexpr (std::is_void_v<std::remove_reference_t<decltype(**outcome)>>) {
        return Response::ok(std::move(id), to_result());
    } else {
        return Response::ok(std::move(id), to_result(std::move(**outcome)));
    }
}

}  // namespace cli_core::handler
