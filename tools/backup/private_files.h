// File operations for checkpoint data, which holds copies of files such as ".env":
// directories are created 0700 and copies 0600 (before the umask), so that only the
// user can read them.
#pragma once

#include <expected>
#include <filesystem>

#include "tools/backup/backup_error.h"

namespace tools::backup {

// Creates `dir` and its missing parents, each with mode 0700. An existing directory is
// success; its mode is left alone.
[[nodiscard]] std::expected<void, BackupError> create_private_directories(
    const std::filesystem::path& dir);

// Copies the contents of `source` (links followed) to `target`, creating it with mode
// 0600 or replacing the contents of an existing file of that name. A partly written
// target is removed again on failure.
[[nodiscard]] std::expected<void, BackupError> copy_private(const std::filesystem::path& source,
                                                            const std::filesystem::path& target);

// Writes the contents of `source` into `target` in place, so that an existing target
// keeps its links, owner and mode; a missing target is created as any new file is
// (0666 less the umask). Missing parent directories are not created.
[[nodiscard]] std::expected<void, BackupError> copy_into_place(
    const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tools::backup
