// Failures of checkpoint operations.
#pragma once

#include <string>
#include <system_error>

namespace tools::backup {

// `os` is a failure of the operating system; the others are this subsystem's own checks.
enum class BackupErrorKind { not_found, invalid_input, invalid_data, other, os };

// A failed checkpoint operation: its kind and its text (the text is what callers log or
// answer with).
struct BackupError {
    BackupErrorKind kind = BackupErrorKind::other;
    std::string text;
};

// The failure of a system call with `error_number`: "<message> (os error N)".
BackupError os_error(int error_number);
BackupError os_error(const std::error_code& error);

}  // namespace tools::backup
