// The single-instance lock of the stdio server and its start-up error line.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace cli_core {

struct StdioOptions;

// Exit statuses of a server that cannot start.
inline constexpr int kLockConflictStatus = 41;
inline constexpr int kLockFileCreateFailedStatus = 42;

// Where the lock lives: the value of the options' environment variable when set and
// valid UTF-8, else "<lock file name>" in the user's ".kestrune" directory
// (`platform::home_kestrune_dir`), whose refusal is the error.
[[nodiscard]] std::expected<std::string, std::string> stdio_lock_path(const StdioOptions& options);

// Creates the lock file's missing directories (0700), opens the file without blocking
// and never through a symbolic link (created 0600), and takes an exclusive,
// non-blocking flock on it. Returns the open descriptor, which holds the lock until it
// is closed. Does not return on failure: ends the process with status 42 (the file
// has no place of the user's own, cannot be opened, or is not a regular file: a FIFO,
// socket or device) or 41 (the lock is held elsewhere).
int acquire_stdio_lock(const StdioOptions& options);

// Writes "KESTRUNE_STARTUP_ERROR {details, kind, message}" to standard error and ends
// the process at once with `status`, without running any other shutdown.
[[noreturn]] void emit_startup_error_and_exit(int status, std::string_view kind,
                                              std::string_view message,
                                              const nlohmann::json& details);

}  // namespace cli_core
