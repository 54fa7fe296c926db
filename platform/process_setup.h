// Process-wide settings, and the rule for descriptors.
//
// Descriptors: every descriptor the program opens is close-on-exec, so that a
// child process inherits nothing but the standard streams it is given. Open with
// O_CLOEXEC (open, openat), pipe2(O_CLOEXEC), SOCK_CLOEXEC (socket, accept4),
// EFD_CLOEXEC (eventfd), F_DUPFD_CLOEXEC or dup3(O_CLOEXEC), fopen mode "e".
// The standard library's file streams and some libraries open descriptors
// without the flag; the child process runner therefore also closes every
// descriptor above 2 in the child. Descriptors 0 to 2 are never touched.
#pragma once

#include <vector>

namespace platform {

// Ignores SIGPIPE, so that writing to a closed pipe or socket fails with EPIPE
// instead of ending the process (child processes get the default action back
// from the process runner), and silences the logging library's default logger
// so that nothing can log to standard output. Call once at the start of main(),
// before any thread starts.
void setup_process();

// The open descriptors above 2 that lack close-on-exec, in ascending order; tests
// check with it that the code they ran leaked none.
std::vector<int> descriptors_without_cloexec();

}  // namespace platform
